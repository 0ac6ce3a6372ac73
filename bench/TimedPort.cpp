/*
 * Passes every port call through to the wrapped port and follows each block's round trip in a
 * three-stage machine. A block frame sent starts a timing and awaits the acknowledgement. The
 * acknowledgement byte read moves on to the checksum, and the next byte read closes the timing,
 * which is stored only while recording is on. A file start returns to Idle and raises the file
 * count stamped on later blocks.
 */
#include "TimedPort.h"

#include "loader/LoaderStates.h"
#include "loader/WireProtocol.h"

#include <algorithm>

namespace bench {

void TimedPort::noteArrival() {
    // Only the first arrival after a block's data counts; later calls are ignored until the next
    // block is sent.
    if (m_stage == Stage::AwaitingAck && !m_arrivalSeen) {
        m_current.ackArrived = Clock::now();
        m_arrivalSeen = true;
    }
}

void TimedPort::sendData(std::span<const std::uint8_t> bytes) {
    // The loader hands each message to the port in one piece: a file start is its command
    // byte and the tail, a block is A9 00 and its data.
    const bool fileStart =
        bytes.size() == 2 && std::ranges::count(loader::states::kFirmwareSequence, bytes.front(),
                                                &loader::states::FirmwareStep::command) > 0;
    if (fileStart) {
        ++m_fileStarts;
        m_stage = Stage::Idle;
    } else if (bytes.size() == loader::wire::kBlockFrameBytes &&
               bytes.front() == loader::wire::kBlockCommand) {
        m_current = BlockTiming{};
        m_current.requested = Clock::now();
        // The command and data go out in one piece, so the request and data moments are the same.
        m_current.dataSent = m_current.requested;
        m_current.file = m_fileStarts;
        m_arrivalSeen = false;
        m_stage = Stage::AwaitingAck;
    }
    m_inner.sendData(bytes);
}

bool TimedPort::read(std::uint8_t &byte) {
    if (!m_inner.read(byte))
        return false;
    // Bytes other than the acknowledgement leave the stage waiting. After it, the very next byte,
    // whatever its value, is taken as the checksum.
    if (m_stage == Stage::AwaitingAck && byte == loader::wire::kBlockAck) {
        m_stage = Stage::AwaitingChecksum;
    } else if (m_stage == Stage::AwaitingChecksum) {
        m_current.ackHandled = Clock::now();
        // Without any noteArrival() call, the arrival falls back to the moment the checksum was
        // handled.
        if (!m_arrivalSeen)
            m_current.ackArrived = m_current.ackHandled;
        if (m_recording)
            m_blocks.push_back(m_current);
        m_stage = Stage::Idle;
    }
    return true;
}

} // namespace bench
