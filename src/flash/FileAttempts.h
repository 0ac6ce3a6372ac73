#pragma once

#include "loader/ConnectionEvents.h"

#include <array>
#include <cstddef>

namespace flash {

// Counts each file's starts on one unit and decides whether a file that ended badly is
// started again. Only a wrong checksum is: the unit answered, so it is known to be waiting
// and takes a new file start at any time. After silence its state is unknown, so nothing
// more is sent.
class FileAttempts {
public:
    explicit FileAttempts(int retries) : m_retries(retries) {}

    // `kind` is the index in kFirmwareKinds.
    void started(std::size_t kind) { ++m_attempts.at(kind); }
    int attempts(std::size_t kind) const { return m_attempts.at(kind); }
    bool startAgain(std::size_t kind, loader::FileOutcome outcome) const {
        return outcome == loader::FileOutcome::BadChecksum && attempts(kind) <= m_retries;
    }

private:
    int m_retries;
    std::array<int, 4> m_attempts{};
};

} // namespace flash
