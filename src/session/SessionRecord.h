#pragma once

#include "loader/ConnectionEvents.h"
#include "loader/FirmwareKinds.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace session {

// What the core reported of one connection, kept for whoever runs it without the window:
// the opening, the boot mode, each file's starts and how its last turn ended, the figures of
// the file in hand and the reboot request. Nobody reads a status text for any of it.
class SessionRecord final : public loader::ConnectionEvents {
public:
    // How one file fared, by kFirmwareKinds.
    struct FileRecord {
        int starts = 0;                           // file starts sent to the unit
        std::optional<loader::FileOutcome> ended; // of its last turn; nothing before one
        std::string detail;                       // of that outcome, see FileOutcome
    };

    bool opened() const { return m_opened; }
    const std::string &lastOpenError() const { return m_lastOpenError; }
    bool reachedBootMode() const { return m_bootModeAnswered; }
    bool rebootSent() const { return m_rebootRequested; }
    // LoaderState and the bytes received, as the last pass began.
    std::int32_t state() const { return m_state; }
    std::uint32_t received() const { return m_received; }

    // The file in hand (or the last one): its size, the bytes acknowledged and the rate.
    const loader::FirmwareKind *fileInHand() const { return m_fileInHand; }
    std::uint64_t fileSize() const { return m_fileSize; }
    std::uint64_t acknowledged() const { return m_acknowledged; }
    std::int64_t rate() const { return m_rate; }

    const FileRecord &file(const loader::FirmwareKind &kind) const {
        return m_files[loader::flashingIndexOf(kind)];
    }
    // Files whose turn came with a path given (an empty path is no file given), and of
    // them those written at their last turn.
    int filesGiven() const;
    int filesWritten() const;
    // Every given file written at its last turn.
    bool allWritten() const { return filesWritten() == filesGiven(); }

    void openingFailed(std::int32_t attempts, const std::string &reason) override;
    void openingEnded(bool opened) override;
    void passStarted(std::int32_t state, std::uint32_t totalReceived) override;
    void bootModeAnswered() override;
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override;
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override;
    void fileEnded(const std::string &path, loader::FileOutcome outcome,
                   const std::string &detail) override;
    void rebootRequested() override;

private:
    bool m_opened = false;
    std::string m_lastOpenError;
    bool m_bootModeAnswered = false;
    bool m_rebootRequested = false;
    std::int32_t m_state = 0;
    std::uint32_t m_received = 0;
    const loader::FirmwareKind *m_fileInHand = nullptr;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_acknowledged = 0;
    std::int64_t m_rate = 0;
    std::array<FileRecord, loader::kFirmwareKinds.size()> m_files{};
};

} // namespace session
