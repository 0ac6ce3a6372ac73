#pragma once

#include "loader/ConnectionRequests.h"
#include "loader/FirmwareFile.h"
#include "loader/LoaderView.h"
#include "loader/TickSource.h"
#include "serial/CommPort.h"
#include "serial/PortList.h"
#include "session/EventPump.h"
#include "ui/FirmwareSlots.h"
#include "ui/PacedStatusDisplay.h"
#include "ui/PortDeviceBox.h"

#include <QFileDialog>
#include <QList>
#include <QWidget>

#include <array>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace ui {
class RadioGroup;
class StatusPanelBar;
} // namespace ui

// The loader's main window: the connection controls on the left, the instruction picture
// and later the Boot mode page with the four firmware file slots on the right, the progress
// bar and the six status panels at the bottom. Connect runs the whole connection inside
// its handler; the other buttons only leave requests in the shared values for it.
class TForm3 : public QWidget, public loader::LoaderView {
    Q_OBJECT

public:
    static constexpr int kClientWidthPx = 707;
    static constexpr int kClientHeightPx = 464;

    // The port drop-down reads its list from `ports` at start and whenever it is opened.
    explicit TForm3(ui::PortDeviceBox::PortSource ports = serial::presentPorts,
                    QWidget *parent = nullptr);
    // A fixed port list, for tests and the bench.
    explicit TForm3(QList<serial::PortEntry> ports, QWidget *parent = nullptr);
    ~TForm3() override;

    loader::ConnectionRequests &shared() { return m_shared; }
    QFileDialog &fileDialog(); // made at its first use
    serial::CommPort &commPort() { return nrComm1; }
    bool connectionRunning() const { return m_connectionRunning; }
    // The status panels and progress bar as the connection writes them.
    const ui::PacedStatusDisplay &statusDisplay() const { return *m_statusDisplay; }

    // Event handlers.
    void FormCreate();
    void Button8Click(); // Connect: returns when the connection has ended
    void Button2Click(); // Disconnect
    void Button1Click(); // Send all
    void BitBtn9Click(); // Reboot
    void BitBtn1Click(); // file pickers of slots 1-4
    void BitBtn3Click();
    void BitBtn5Click();
    void BitBtn7Click();
    void nrDeviceBox1Change(const QString &portName);
    void nrComm1PortLost(const QString &portName, const QString &reason);
    void nrComm1LatencyTimerKept(const QString &portName, quint32 latencyTimerMs);

    // loader::LoaderView
    void setPanelText(int panel, const std::string &text) override;
    void setProgressRange(std::int32_t minimum, std::int32_t maximum) override;
    void setProgressPosition(std::int32_t position) override;
    void setChipPictureVisible(bool visible) override;
    void showBootModePage() override;
    // The status panels and the bar are drawn at their pace while a file is written, every
    // value at once otherwise.
    void fileTransferStarted() override;
    void fileTransferEnded() override;
    int linkTypeIndex() const override;
    std::string firmwarePath(const loader::FirmwareKind &kind) const override;
    void reportFileError(const std::string &path, const std::string &reason) override;
    void processEvents(std::uint32_t maxWaitMs) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // Runs one connection to its end. Tests replace it to act from inside a connection.
    virtual void runConnection();

private:
    void createControls(ui::PortDeviceBox::PortSource ports);
    // The port the drop-down keeps listed: the open one, or the one a running connection uses.
    QString portInUse() const;
    void connectHandlers();
    void pickSlotFile(int slotIndex);

    // The serial port comes first: controls refer to it.
    serial::CommPort nrComm1;
    // Made when first needed: building it looks up every icon it might show, which costs the
    // window's start a large share of its time.
    std::unique_ptr<QFileDialog> OD2;

    loader::ConnectionRequests m_shared;
    loader::SteadyTickSource m_ticks;
    loader::DiskFileSource m_files;
    session::EventPump m_events;
    std::unique_ptr<ui::PacedStatusDisplay> m_statusDisplay; // over StatusBar1, ProgressBar1

    bool m_connectionRunning = false;
    bool m_closeWhenConnectionEnds = false;
    bool m_placedOnScreen = false;

    QFrame *Panel1 = nullptr;
    ui::PortDeviceBox *nrDeviceBox1 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button2 = nullptr;
    QLabel *Image1 = nullptr;
    ui::RadioGroup *RadioGroup1 = nullptr;
    QLabel *Image3 = nullptr;
    QTabWidget *cxPageControl1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *BitBtn9 = nullptr;
    std::array<ui::FirmwareSlot, ui::kFirmwareSlotSpecs.size()> m_slots{};
    QProgressBar *ProgressBar1 = nullptr;
    ui::StatusPanelBar *StatusBar1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Visible1 = nullptr;
};
