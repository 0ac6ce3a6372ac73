/*
 * Stores each connection event's arguments in fields read back through the header's getters.
 * Per-file records sit at flashingIndexOf of a firmware kind. Starts are counted by the kind of
 * the start command, and outcomes are filed under the kind of the state noted at the last
 * passStarted.
 */
#include "session/SessionRecord.h"

#include "loader/LoaderStates.h"

#include <algorithm>

namespace session {

// Counts records with any outcome, written or not. A file that never ended, or only ended with an
// empty path, is not counted.
int SessionRecord::filesGiven() const {
    return static_cast<int>(std::count_if(m_files.begin(), m_files.end(),
                                          [](const FileRecord &file) { return file.ended; }));
}

int SessionRecord::filesWritten() const {
    return static_cast<int>(std::count_if(m_files.begin(), m_files.end(), [](const auto &file) {
        return file.ended == loader::FileOutcome::Written;
    }));
}

void SessionRecord::openingFailed(std::int32_t, const std::string &reason) {
    m_lastOpenError = reason;
}

void SessionRecord::openingEnded(bool opened) {
    m_opened = opened;
}

void SessionRecord::passStarted(std::int32_t state, std::uint32_t totalReceived) {
    m_state = state;
    m_received = totalReceived;
}

void SessionRecord::bootModeAnswered() {
    m_bootModeAnswered = true;
}

void SessionRecord::fileStarted(const std::string &, std::uint8_t command,
                                std::uint64_t sizeBytes) {
    // A command of no known kind counts no start, but the figures below are still reset for the
    // new file.
    m_fileInHand = loader::firmwareKindOfCommand(command);
    if (m_fileInHand != nullptr)
        ++m_files[loader::flashingIndexOf(*m_fileInHand)].starts;
    m_fileSize = sizeBytes;
    m_acknowledged = 0;
    m_rate = 0;
}

void SessionRecord::blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) {
    m_acknowledged = position;
    m_rate = bytesPerSecond;
}

void SessionRecord::fileEnded(const std::string &path, loader::FileOutcome outcome,
                              const std::string &detail) {
    if (path.empty())
        return; // no file given for that turn
    // The turn is the state's file: one that could not be loaded was never started.
    const auto fileState = loader::states::fileStateOf(m_state);
    // Ends outside a file state are dropped.
    if (!fileState)
        return;
    FileRecord &file = m_files[loader::flashingIndexOf(*fileState->kind)];
    file.ended = outcome;
    file.detail = detail;
}

void SessionRecord::rebootRequested() {
    m_rebootRequested = true;
}

} // namespace session
