/*
 * Waits for events with a single-shot precise timer as the wake-up, so a wait ends no later than
 * the given number of milliseconds.
 */
#include "session/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <limits>

namespace session {

EventPump::EventPump(QObject *parent) : QObject(parent) {
    m_wakeUpTimer.setSingleShot(true);
    m_wakeUpTimer.setTimerType(Qt::PreciseTimer);
}

void EventPump::processEvents(std::uint32_t maxWaitMs) {
    if (maxWaitMs == kNoWait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // QTimer takes an int, so a wait above INT_MAX ms is clamped to INT_MAX.
    constexpr auto kLongestTimerMs = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    m_wakeUpTimer.start(static_cast<int>(std::min(maxWaitMs, kLongestTimerMs)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    m_wakeUpTimer.stop();
}

} // namespace session
