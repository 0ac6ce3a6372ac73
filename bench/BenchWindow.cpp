/*
 * Runs connections through the real, shown window. runConnection(events) stores the listeners and
 * calls the window's Button8Click handler; the protected runConnection() runs a loader Connection
 * on the window's port and shared requests. Every event pass is counted and then calls the
 * after-events hook, and the event filter counts paint events on the status panels and the
 * progress bar.
 */
#include "BenchWindow.h"

#include "loader/Connection.h"
#include "ui/RadioGroup.h"
#include "ui/StatusPanelBar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QWindow>

namespace bench {

namespace {

constexpr int kExposureTimeoutMs = 5000;
constexpr int kExposurePollMs = 10;

} // namespace

BenchWindow::BenchWindow() : TForm3(QList<serial::PortEntry>{}) {
    // The filter is installed on each panel and on the bar so that eventFilter sees their paint
    // events.
    auto *statusBar = findChild<ui::StatusPanelBar *>(QStringLiteral("StatusBar1"));
    for (int panel = 0; panel < ui::StatusPanelBar::kPanelCount; ++panel)
        statusBar->panel(panel)->installEventFilter(this);
    findChild<QProgressBar *>(QStringLiteral("ProgressBar1"))->installEventFilter(this);
}

BenchWindow::~BenchWindow() = default;

void BenchWindow::showAndWaitForExposure() {
    show();
    // Polls in 10 ms steps until the platform window exists and is exposed, for at most 5 s; the
    // last call handles the events queued by then.
    const QDeadlineTimer deadline(kExposureTimeoutMs);
    while (!deadline.hasExpired() && (windowHandle() == nullptr || !windowHandle()->isExposed()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, kExposurePollMs);
    QCoreApplication::processEvents();
}

void BenchWindow::chooseLinkType(int index) {
    findChild<ui::RadioGroup *>(QStringLiteral("RadioGroup1"))->setItemIndex(index);
}

void BenchWindow::chooseSlotPath(int slot, const std::string &path) {
    if (auto *box = findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(slot)))
        box->setText(QString::fromStdString(path));
}

void BenchWindow::runConnection(loader::ConnectionEvents &events) {
    m_connectionEvents = &events;
    // runConnection() dereferences m_connectionEvents, so it must only be reached while this call
    // has the pointer set.
    Button8Click();
    m_connectionEvents = nullptr;
}

void BenchWindow::runConnection() {
    loader::Connection(commPort(), *this, *m_connectionEvents, m_ticks, m_files, shared()).run();
}

void BenchWindow::processEvents(std::uint32_t maxWaitMs) {
    ++m_eventPasses;
    TForm3::processEvents(maxWaitMs);
    if (m_afterEvents)
        m_afterEvents();
}

// Counts the paint and hands every event to the base filter unchanged.
bool BenchWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Paint)
        ++m_repaints;
    return TForm3::eventFilter(watched, event);
}

} // namespace bench
