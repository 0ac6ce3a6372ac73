/*
 * Builds the loader window and serves as the view a loader::Connection writes to and reads from.
 * Connect runs the whole connection inside its click handler. The loop calls back here for texts,
 * progress, file paths and event processing, while Disconnect, Send all and Reboot only leave
 * requests in m_shared for the loop to take up. Status writes go through a PacedStatusDisplay,
 * paced during transfers, and processEvents chooses when kept figures are drawn. Closing during a
 * run is put off until the loop has returned.
 */
#include "ui/Unit3.h"

#include "assets/AssetPaths.h"
#include "loader/Connection.h"
#include "loader/LinkTypes.h"
#include "loader/StatusTexts.h"
#include "serial/FtdiLatencyTimer.h"
#include "ui/ErrorBox.h"
#include "ui/FirmwareFileDialog.h"
#include "ui/PortDeviceBox.h"
#include "ui/RadioGroup.h"
#include "ui/StatusPanelBar.h"
#include "ui/SvgPixmap.h"
#include "ui/UiFonts.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <utility>

namespace {

const QString kCaption = QStringLiteral("Kestrune Loader 7.82 (Harware version 7.x)");

constexpr QSize kInstructionPictureSize{561, 387};
constexpr QSize kChipPictureSize{128, 128};
constexpr QSize kIconSize{64, 64};

// In window pixels, the left panel and the page control end at 423, where the progress bar starts,
// and the status bar follows at 423 + 22 = 445.
constexpr QRect kPanel1Rect{0, 0, 153, 423};
constexpr QRect kDeviceBoxRect{11, 18, 128, 21};
constexpr QRect kConnectRect{11, 47, 128, 25};
constexpr QRect kDisconnectRect{11, 78, 128, 25};
constexpr QRect kChipRect{11, 135, 128, 128};
constexpr QRect kLinkTypeRect{11, 261, 128, 105};
constexpr QRect kInstructionRect{150, 20, 561, 441};
constexpr QRect kPageControlRect{153, 0, 554, 423};
constexpr QRect kSendAllRect{120, 208, 257, 65};
constexpr QRect kRebootRect{120, 296, 257, 62};
constexpr QRect kProgressRect{0, 423, 707, 22};
constexpr QRect kStatusBarRect{0, 445, 707, 19};

// Index into loader::kLinkTypes of the link type selected at start.
constexpr int kDefaultLinkType = 0;

// Items follow kLinkTypes, so a radio item's index is the index of its link type.
QStringList linkTypeItems() {
    QStringList items;
    for (const loader::LinkType &linkType : loader::kLinkTypes)
        items << QString::fromLatin1(linkType.itemText);
    return items;
}

// Returns the pointer it was given, so a control is created and named in one expression.
template<typename Widget> Widget *named(Widget *widget, const char *objectName) {
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

} // namespace

// The source returns the same copied list at every call, so reopening the box never changes it.
TForm3::TForm3(QList<serial::PortEntry> ports, QWidget *parent)
    : TForm3([ports] { return ports; }, parent) {}

// The steps run in order of need: the port name before the controls, the status display once its
// bar and panels exist, the fonts once every control does, then the handlers.
TForm3::TForm3(ui::PortDeviceBox::PortSource ports, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(ui::renderSvgPixmap(QString::fromLatin1(assets::kIconPicture), kIconSize)));
    setFixedSize(kClientWidthPx, kClientHeightPx);
    setFont(ui::tahomaFont(ui::kWindowFontPx));
    // The window's background takes the button colour in each colour group.
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Window, colours.color(group, QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);

    nrComm1.setObjectName(QStringLiteral("nrComm1"));
    // Set before the controls, as the device box shows this port as it is created.
    nrComm1.setPortName(serial::defaultPortName());

    createControls(std::move(ports));
    m_statusDisplay = std::make_unique<ui::PacedStatusDisplay>(*StatusBar1, *ProgressBar1, m_ticks);
    ui::setFontOfControls(*this, font());
    connectHandlers();
    FormCreate();
}

TForm3::~TForm3() = default;

void TForm3::createControls(ui::PortDeviceBox::PortSource ports) {
    // The picture lies beneath everything else: the left panel overlaps its edge and the
    // Boot mode page covers it.
    Image3 = named(new QLabel(this), "Image3");
    Image3->setGeometry(kInstructionRect);
    Image3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image3->setPixmap(ui::renderSvgPixmap(QString::fromLatin1(assets::kInstructionPicture),
                                          kInstructionPictureSize));

    Panel1 = named(new QFrame(this), "Panel1");
    Panel1->setGeometry(kPanel1Rect);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true); // hides the picture's edge beneath it

    // The box asks this window for the port in use, so a port held by a running connection stays
    // listed.
    nrDeviceBox1 = named(new ui::PortDeviceBox(
                             std::move(ports), [this] { return portInUse(); }, Panel1),
                         "nrDeviceBox1");
    nrDeviceBox1->setGeometry(kDeviceBoxRect);
    nrDeviceBox1->showPort(nrComm1.portName());

    Button8 = named(new QPushButton(QStringLiteral("Connect"), Panel1), "Button8");
    Button8->setGeometry(kConnectRect);
    Button2 = named(new QPushButton(QStringLiteral("Disconnect"), Panel1), "Button2");
    Button2->setGeometry(kDisconnectRect);

    Image1 = named(new QLabel(Panel1), "Image1");
    Image1->setGeometry(kChipRect);
    Image1->setPixmap(
        ui::renderSvgPixmap(QString::fromLatin1(assets::kChipPicture), kChipPictureSize));
    // Shown only through setChipPictureVisible.
    Image1->hide();

    RadioGroup1 = named(new ui::RadioGroup(linkTypeItems(), Panel1), "RadioGroup1");
    RadioGroup1->setGeometry(kLinkTypeRect);
    RadioGroup1->setItemIndex(kDefaultLinkType);

    cxPageControl1 = named(new QTabWidget(this), "cxPageControl1");
    cxPageControl1->setGeometry(kPageControlRect);
    // Created without a parent; addTab gives it the tab widget as one. The page control stays
    // hidden until showBootModePage.
    TabSheet2 = named(new QWidget, "TabSheet2");
    cxPageControl1->addTab(TabSheet2, QStringLiteral("Boot mode"));
    cxPageControl1->hide();

    // The four slots' controls go on the Boot mode page; their indices 0 to 3 match the picker
    // handlers connected below.
    m_slots = ui::createFirmwareSlots(TabSheet2);

    Button1 = named(new QPushButton(QStringLiteral("Send all"), TabSheet2), "Button1");
    Button1->setGeometry(kSendAllRect);
    Button1->setFont(ui::tahomaFont(ui::kActionButtonFontPx));
    BitBtn9 = named(new QPushButton(QStringLiteral("Reboot"), TabSheet2), "BitBtn9");
    BitBtn9->setGeometry(kRebootRect);
    BitBtn9->setFont(ui::tahomaFont(ui::kActionButtonFontPx));

    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(kProgressRect);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);

    StatusBar1 = named(new ui::StatusPanelBar(this), "StatusBar1");
    StatusBar1->setGeometry(kStatusBarRect);

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    Visible1 = named(PopupMenu1->addAction(QStringLiteral("Visible")), "Visible1");
    StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TForm3::connectHandlers() {
    connect(Button8, &QPushButton::clicked, this, &TForm3::Button8Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(BitBtn9, &QPushButton::clicked, this, &TForm3::BitBtn9Click);
    // Each picker button leads, through its own handler, to pickSlotFile with the slot's index.
    connect(m_slots[0].picker, &QPushButton::clicked, this, &TForm3::BitBtn1Click);
    connect(m_slots[1].picker, &QPushButton::clicked, this, &TForm3::BitBtn3Click);
    connect(m_slots[2].picker, &QPushButton::clicked, this, &TForm3::BitBtn5Click);
    connect(m_slots[3].picker, &QPushButton::clicked, this, &TForm3::BitBtn7Click);
    connect(nrDeviceBox1, &ui::PortDeviceBox::portChosen, this, &TForm3::nrDeviceBox1Change);
    connect(&nrComm1, &serial::CommPort::portLost, this, &TForm3::nrComm1PortLost);
    connect(&nrComm1, &serial::CommPort::latencyTimerKept, this, &TForm3::nrComm1LatencyTimerKept);
    connect(StatusBar1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(StatusBar1->mapToGlobal(pos)); });
    // Visible1 is deliberately left without a handler: the item does nothing.
}

void TForm3::FormCreate() {}

// The connection's loop runs inside this call and processes events itself, so a second Connect
// click can be handled while the first runs and is turned away.
void TForm3::Button8Click() {
    if (m_connectionRunning)
        return; // no connection inside a connection
    m_connectionRunning = true;
    runConnection();
    m_connectionRunning = false;
    m_statusDisplay->setPaced(false); // the last values, at once
    if (m_closeWhenConnectionEnds) {
        m_closeWhenConnectionEnds = false;
        close();
    }
}

void TForm3::runConnection() {
    // The connection is built anew for each run from the port, this window as its view, the clock,
    // m_files and m_shared. run() returns only when it ends.
    loader::Connection(nrComm1, *this, m_ticks, m_files, m_shared).run();
}

// Only a request, which the running loop takes up; meanwhile the kept figures are drawn at once.
void TForm3::Button2Click() {
    m_shared.requestDisconnect();
    m_statusDisplay->showNow();
}

// Like Reboot below, a request left in m_shared for the connection loop.
void TForm3::Button1Click() {
    m_shared.requestSendAll();
}

void TForm3::BitBtn9Click() {
    m_shared.requestReboot();
}

void TForm3::BitBtn1Click() {
    pickSlotFile(0);
}
void TForm3::BitBtn3Click() {
    pickSlotFile(1);
}
void TForm3::BitBtn5Click() {
    pickSlotFile(2);
}
void TForm3::BitBtn7Click() {
    pickSlotFile(3);
}

// slotIndex must be 0 to 3; only the four picker handlers call this.
void TForm3::pickSlotFile(int slotIndex) {
    // The dialog holds the connection's loop: the figures it wrote last stand meanwhile.
    m_statusDisplay->showNow();
    ui::FirmwareSlot &slot = m_slots[static_cast<std::size_t>(slotIndex)];
    ui::pickFirmwareFile(fileDialog(), slot.defaultFileName, *slot.pathBox);
}

// Created at the first pick and kept, so every slot shares one dialog that stays in the folder of
// the last file picked.
QFileDialog &TForm3::fileDialog() {
    if (!OD2) {
        OD2 = std::make_unique<QFileDialog>(this);
        OD2->setObjectName(QStringLiteral("OD2"));
        ui::setUpFirmwareFileDialog(*OD2);
    }
    return *OD2;
}

// Choosing the port already set does nothing. A closed port only changes its name. An open one is
// switched at once, and a failure is reported with the reason switchPort gives.
void TForm3::nrDeviceBox1Change(const QString &portName) {
    if (portName == nrComm1.portName())
        return;
    if (!nrComm1.isOpen()) {
        nrComm1.setPortName(portName); // takes effect at the next opening
        return;
    }
    QString reason;
    if (!nrComm1.switchPort(portName, reason))
        ui::showErrorBox(this,
                         tr("The serial port %1 could not be opened: %2").arg(portName, reason));
}

// An empty text while no connection runs and the port is closed, so PortDeviceBox then keeps no
// vanished port listed.
QString TForm3::portInUse() const {
    return m_connectionRunning || nrComm1.isOpen() ? nrComm1.portName() : QString();
}

void TForm3::nrComm1LatencyTimerKept(const QString &portName, quint32 latencyTimerMs) {
    // Beside the panels, not in a message box: the transfer goes on, only slower.
    StatusBar1->setNotice(tr("%1 slow: run as administrator").arg(portName),
                          portName + QStringLiteral(": ") +
                              serial::latencyTimerFix(portName, latencyTimerMs));
}

void TForm3::nrComm1PortLost(const QString &portName, const QString &reason) {
    ui::showErrorBox(this, tr("The serial port %1 was lost: %2\n\n"
                              "Reconnect the adapter, then press Disconnect and then Connect.")
                               .arg(portName, reason));
}

void TForm3::setPanelText(int panel, const std::string &text) {
    m_statusDisplay->setPanelText(panel, text);
    // A file's start and end show every figure as it is at that moment.
    if (panel == loader::texts::kPanelFileStatus)
        m_statusDisplay->showNow();
}

void TForm3::setProgressRange(std::int32_t minimum, std::int32_t maximum) {
    m_statusDisplay->setProgressRange(minimum, maximum);
}

void TForm3::setProgressPosition(std::int32_t position) {
    m_statusDisplay->setProgressPosition(position);
}

void TForm3::fileTransferStarted() {
    // Paced only inside a connection: its loop is what gives the kept values their moment.
    m_statusDisplay->setPaced(m_connectionRunning);
}

void TForm3::fileTransferEnded() {
    m_statusDisplay->setPaced(false); // the file's last figures, at once
}

void TForm3::setChipPictureVisible(bool visible) {
    Image1->setVisible(visible);
}

void TForm3::showBootModePage() {
    cxPageControl1->setCurrentWidget(TabSheet2);
    cxPageControl1->show();
}

// An index into loader::kLinkTypes, as the radio items were built.
int TForm3::linkTypeIndex() const {
    return RadioGroup1->itemIndex();
}

std::string TForm3::firmwarePath(const loader::FirmwareKind &kind) const {
    // Slot numbers start at 1: a kind in slot 1 reads the first slot's path box, as typed.
    return m_slots[static_cast<std::size_t>(kind.slot - 1)].pathBox->text().toStdString();
}

void TForm3::reportFileError(const std::string &path, const std::string &reason) {
    ui::showErrorBox(this, tr("The firmware file %1 could not be read: %2")
                               .arg(QString::fromStdString(path), QString::fromStdString(reason)));
}

// Called with kNoWait, the loop has work, and only values kept past kShowOverdueMs are drawn.
// Otherwise due values are drawn, and the wait is cut to when kept ones fall due. With 70 ms to
// go, a 50 ms wait stays 50; with 30 ms to go, it becomes 30.
void TForm3::processEvents(std::uint32_t maxWaitMs) {
    if (maxWaitMs == kNoWait) {
        // The loop has work: drawing now would hold back its next request to the unit.
        m_statusDisplay->showIfOverdue();
        m_events.processEvents(maxWaitMs);
        return;
    }
    // The loop waits for the unit (a block is on the line, say): time to draw. The wait ends
    // in time to show the values kept meanwhile.
    m_statusDisplay->showIfDue();
    if (const auto dueInMs = m_statusDisplay->msUntilDue())
        maxWaitMs = std::clamp(*dueInMs, std::uint32_t{1}, maxWaitMs);
    m_events.processEvents(maxWaitMs);
}

void TForm3::closeEvent(QCloseEvent *event) {
    if (m_connectionRunning) {
        // The connection's loop runs inside Button8Click, further up this very stack: end
        // it as Disconnect does and close once it has returned.
        m_shared.requestDisconnect();
        m_closeWhenConnectionEnds = true;
        event->ignore();
        return;
    }
    // Outside a run the port is closed before the window closes.
    nrComm1.close();
    QWidget::closeEvent(event);
}

void TForm3::showEvent(QShowEvent *event) {
    // Centred once, at the first show the application causes; later shows keep wherever the window
    // was moved. Without a screen of its own, the primary screen is used.
    if (!m_placedOnScreen && !event->spontaneous()) {
        m_placedOnScreen = true;
        if (const QScreen *screen =
                this->screen() ? this->screen() : QGuiApplication::primaryScreen())
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                            screen->availableGeometry()));
    }
    QWidget::showEvent(event);
}
