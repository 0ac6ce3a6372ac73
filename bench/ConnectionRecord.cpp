/*
 * Records a connection while presenting it. Each event override updates the boot-mode flag, the
 * block timing, the written-file count or the first failure, then passes the event on to
 * ViewPresenter so the view still shows it. blockSent opens a block, noteArrival marks its first
 * arrival, blockAcknowledged closes and stores it, and fileStarted discards one left open.
 */
#include "ConnectionRecord.h"

namespace bench {

void ConnectionRecord::noteArrival() {
    if (m_blockInFlight && !m_arrivalSeen) {
        m_current.ackArrived = Clock::now();
        m_arrivalSeen = true;
    }
}

void ConnectionRecord::bootModeAnswered() {
    m_bootModeAnswered = true;
    ViewPresenter::bootModeAnswered();
}

void ConnectionRecord::fileStarted(const std::string &path, std::uint8_t command,
                                   std::uint64_t sizeBytes) {
    ++m_fileStarts;
    m_blockInFlight = false;
    ViewPresenter::fileStarted(path, command, sizeBytes);
}

void ConnectionRecord::blockSent(std::uint64_t position) {
    m_current = BlockTiming{};
    m_current.requested = Clock::now();
    m_current.file = m_fileStarts;
    m_blockInFlight = true;
    m_arrivalSeen = false;
    ViewPresenter::blockSent(position);
}

void ConnectionRecord::blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) {
    // The presenter hears the acknowledgement even when no block is in flight; only the timing is
    // skipped.
    if (m_blockInFlight) {
        m_current.ackHandled = Clock::now();
        if (!m_arrivalSeen)
            m_current.ackArrived = m_current.ackHandled;
        if (m_recordingBlocks)
            m_blocks.push_back(m_current);
        m_blockInFlight = false;
    }
    ViewPresenter::blockAcknowledged(position, bytesPerSecond);
}

void ConnectionRecord::fileNotLoaded(const std::string &path, loader::FileOutcome outcome,
                                     const std::string &detail) {
    // An empty slot is passed over, as in the window.
    if (!loader::isNoFile(outcome))
        noteFailure(path, loader::fileReason(outcome, detail));
    ViewPresenter::fileNotLoaded(path, outcome, detail);
}

void ConnectionRecord::fileEnded(const std::string &path, loader::FileOutcome outcome,
                                 const std::string &detail) {
    // Written counts as a file written; a no-file outcome counts as neither written nor failed;
    // any other outcome is a failure.
    if (outcome == loader::FileOutcome::Written)
        ++m_filesWritten;
    else if (!loader::isNoFile(outcome))
        noteFailure(path, loader::fileReason(outcome, detail));
    ViewPresenter::fileEnded(path, outcome, detail);
}

// Only the first failure is kept, as "path: reason"; later ones are dropped.
void ConnectionRecord::noteFailure(const std::string &path, const std::string &reason) {
    if (m_fileFailure.empty())
        m_fileFailure = path + ": " + reason;
}

} // namespace bench
