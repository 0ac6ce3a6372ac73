/*
 * Widget-less loader view: runConnection runs a loader Connection over its own port, ticks, disk
 * files and requests, with itself as the view. Each event pass counts, then waits or polls by the
 * chosen polling, then calls the after-events hook.
 */
#include "BenchView.h"

#include "loader/Connection.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace bench {

// Slots outside 1 to the slot count are ignored.
void BenchView::chooseSlotPath(int slot, const std::string &path) {
    if (slot >= 1 && slot <= static_cast<int>(m_slotPaths.size()))
        m_slotPaths[static_cast<std::size_t>(slot - 1)] = path;
}

void BenchView::runConnection(loader::ConnectionEvents &events) {
    loader::Connection(m_commPort, *this, events, m_ticks, m_files, m_requests).run();
}

std::string BenchView::firmwarePath(const loader::FirmwareKind &kind) const {
    return m_slotPaths[static_cast<std::size_t>(kind.slot - 1)];
}

void BenchView::processEvents(std::uint32_t maxWaitMs) {
    ++m_eventPasses;
    if (m_polling == Polling::NeverWait)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
        m_pump.processEvents(maxWaitMs);
    if (m_afterEvents)
        m_afterEvents();
}

} // namespace bench
