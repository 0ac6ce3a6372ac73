/*
 * Times each block from blockSent to blockAcknowledged, with noteArrival marking the first byte
 * arrival in between. fileStarted drops a block still in flight, so that block is never recorded.
 */
#include "BlockTimings.h"

namespace bench {

void BlockTimings::noteArrival() {
    if (m_blockInFlight && !m_arrivalSeen) {
        m_current.ackArrived = Clock::now();
        m_arrivalSeen = true;
    }
}

void BlockTimings::fileStarted(const std::string &, std::uint8_t, std::uint64_t) {
    ++m_fileStarts;
    m_blockInFlight = false;
}

void BlockTimings::blockSent(std::uint64_t) {
    m_current = BlockTiming{};
    m_current.requested = Clock::now();
    m_current.file = m_fileStarts;
    m_blockInFlight = true;
    m_arrivalSeen = false;
}

void BlockTimings::blockAcknowledged(std::uint64_t, std::int64_t) {
    // An acknowledgement with no block in flight is ignored. Without a seen arrival, the arrival
    // time is set to the handled time.
    if (!m_blockInFlight)
        return;
    m_current.ackHandled = Clock::now();
    if (!m_arrivalSeen)
        m_current.ackArrived = m_current.ackHandled;
    if (m_recording)
        m_blocks.push_back(m_current);
    m_blockInFlight = false;
}

} // namespace bench
