#pragma once

#include "loader/ViewPresenter.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What the bench reads of one connection, from the events the loader core reports: whether
// the unit reached its boot mode, the files written, what failed, and each block's round
// trip. Every event is shown in the view as the window shows it.
class ConnectionRecord final : public loader::ViewPresenter {
public:
    using Clock = std::chrono::steady_clock;

    struct BlockTiming {
        Clock::time_point requested;  // the block and its request handed to the port
        Clock::time_point ackArrived; // first arrival of bytes after it
        Clock::time_point ackHandled; // its acknowledgement read
        int file = 0;                 // counts the file starts before the block
    };

    explicit ConnectionRecord(loader::LoaderView &view) : ViewPresenter(view) {}

    // With recording off the timings are not kept (their memory would count as the loader's).
    void setRecordingBlocks(bool recording) { m_recordingBlocks = recording; }
    // Bytes have arrived at the serial port.
    void noteArrival();

    bool reachedBootMode() const { return m_bootModeAnswered; }
    int filesWritten() const { return m_filesWritten; }
    // The first file that could not be loaded or failed, and why; empty when none did.
    const std::string &fileFailure() const { return m_fileFailure; }
    const std::vector<BlockTiming> &blocks() const { return m_blocks; }

    // loader::ConnectionEvents, each also shown in the view
    void bootModeAnswered() override;
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override;
    void blockSent(std::uint64_t position) override;
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override;
    void fileNotLoaded(const std::string &path, loader::FileOutcome outcome,
                       const std::string &detail) override;
    void fileEnded(const std::string &path, loader::FileOutcome outcome,
                   const std::string &detail) override;

private:
    void noteFailure(const std::string &path, const std::string &reason);

    bool m_recordingBlocks = true;
    bool m_bootModeAnswered = false;
    int m_filesWritten = 0;
    std::string m_fileFailure;
    int m_fileStarts = 0;
    bool m_blockInFlight = false;
    bool m_arrivalSeen = false;
    BlockTiming m_current{};
    std::vector<BlockTiming> m_blocks;
};

} // namespace bench
