#pragma once

#include "loader/ConnectionEvents.h"

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// Each block's round trip in one connection, from the events the loader core reports and the
// arrivals of bytes at the port.
class BlockTimings final : public loader::ConnectionEvents {
public:
    using Clock = std::chrono::steady_clock;

    struct BlockTiming {
        Clock::time_point requested;  // the block and its request handed to the port
        Clock::time_point ackArrived; // first arrival of bytes after it
        Clock::time_point ackHandled; // its acknowledgement read
        int file = 0;                 // counts the file starts before the block
    };

    // With recording off the timings are not kept (their memory would count as the loader's).
    void setRecording(bool recording) { m_recording = recording; }
    // Bytes have arrived at the serial port.
    void noteArrival();
    const std::vector<BlockTiming> &blocks() const { return m_blocks; }

    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override;
    void blockSent(std::uint64_t position) override;
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override;

private:
    bool m_recording = true;
    int m_fileStarts = 0;
    bool m_blockInFlight = false;
    bool m_arrivalSeen = false;
    BlockTiming m_current{};
    std::vector<BlockTiming> m_blocks;
};

} // namespace bench
