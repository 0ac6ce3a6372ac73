/*
 * Drives one connection to the unit, from opening the port to closing it. run() retries the
 * opening, waits for the boot announcement, then repeats one state-machine step per iteration
 * until StopRequested is set. The state lives in the shared ConnectionRequests::LoaderState: a
 * step moves on by writing it, and the window's requests can overwrite it between iterations.
 * step() dispatches on that state, and a file runs StartFile, AwaitFileEcho, then SendBlock and
 * AwaitBlockAck in turn until FileWritten or FileFailed. ReceiveMark, set before each request,
 * lets a reply step tell whether bytes have come since.
 */
#include "loader/Connection.h"

#include "loader/ByteRate.h"
#include "loader/LinkTypes.h"

#include <algorithm>
#include <array>
#include <string>

namespace loader {

namespace {

// Two upper-case hex digits, high nibble first: 0xA5 gives "A5".
std::string hexByte(std::uint8_t byte) {
    const char *const digits = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// `position` is the read position after the block was sent, that is, the end of the block whose
// checksum disagreed.
std::string checksumMismatch(std::uint64_t position, std::uint8_t received, std::uint8_t sent) {
    return "the block ending at byte " + std::to_string(position) +
           " was acknowledged with checksum " + hexByte(received) + ", expected " + hexByte(sent);
}

} // namespace

// The view serves as host and, through the presenter built here, as event sink; m_ownPresenter is
// declared before m_events, so it exists when m_events binds to it.
Connection::Connection(PortOperations &port, LoaderView &view, TickSource &ticks, FileSource &files,
                       ConnectionRequests &requests)
    : m_ownPresenter(std::in_place, view), m_port(port), m_host(view), m_events(*m_ownPresenter),
      m_ticks(ticks), m_files(files), m_requests(requests) {}

Connection::Connection(PortOperations &port, ConnectionHost &host, ConnectionEvents &events,
                       TickSource &ticks, FileSource &files, ConnectionRequests &requests)
    : m_port(port), m_host(host), m_events(events), m_ticks(ticks), m_files(files),
      m_requests(requests) {}

void Connection::run() {
    // Reset on each run, so a stop left from the previous Disconnect does not end this one at
    // once.
    m_requests.StopRequested = false;
    ConnectAttempts = 0;
    m_events.connectionStarted();

    openingLoop();
    m_events.openingEnded(m_port.isOpen());
    // Set even when the opening loop ended on a stop; both loops below then test StopRequested
    // first and return without a pass.
    m_requests.LoaderState = states::kAwaitBootAnnouncement;
    announcementLoop();
    mainLoop();

    m_port.close();
    m_loadedFile.reset();
    m_events.connectionEnded();
}

// Closes first, so each attempt starts from a closed port. The rate is set only for a valid link
// index, and a failure's reason is left in m_lastOpenError by open() or by this method.
bool Connection::tryOpen() {
    m_port.close();
    if (const LinkType *link = linkTypeAt(m_host.linkTypeIndex()))
        m_port.setBaudRate(link->baudRate);
    m_lastOpenError.clear();
    if (!m_port.open(m_lastOpenError))
        return false;
    if (m_port.clearDeviceBuffers())
        return true;
    m_lastOpenError = "the port's queues could not be cleared";
    return false;
}

void Connection::openingLoop() {
    while (!m_requests.StopRequested) {
        if (tryOpen())
            return;
        // The window stays live during the pause between attempts.
        const std::uint32_t failedAt = m_ticks.tickMs();
        // Waits out kOpenRetryMs while handling window events. elapsed is an unsigned difference,
        // so a wrapping tick count still gives the right span. Each pass waits at most the
        // remainder: after 30 of 50 ms, it waits up to 20.
        for (std::uint32_t elapsed = 0; elapsed < kOpenRetryMs;
             elapsed = m_ticks.tickMs() - failedAt) {
            m_host.processEvents(kOpenRetryMs - elapsed);
        }
        ++ConnectAttempts;
        m_events.openingFailed(ConnectAttempts, m_lastOpenError);
        // One pass without waiting, so events raised while the failure was reported are handled
        // before StopRequested is tested again.
        m_host.processEvents(ConnectionHost::kNoWait);
    }
}

void Connection::showStateAndReceived() {
    m_events.passStarted(m_requests.LoaderState, m_port.totalReceived());
}

// Reading begins only once more than kAnnouncementMinReceived bytes have come. The loop returns as
// soon as kAnnouncementBytesRead bytes have been read, and the state moves on only if
// announcementStep saw the marker.
void Connection::announcementLoop() {
    bool idle = false;
    while (!m_requests.StopRequested) {
        showStateAndReceived();
        m_host.processEvents(idle ? kIdleWaitMs : ConnectionHost::kNoWait);
        if (m_port.totalReceived() > wire::kAnnouncementMinReceived) {
            idle = !announcementStep();
            if (m_announcementBytesRead == wire::kAnnouncementBytesRead)
                return;
        } else {
            idle = true;
        }
    }
}

// ReplyByte keeps only the last byte read, so the marker is compared with the final byte of the
// announcement alone.
bool Connection::announcementStep() {
    // The three bytes are read as they can be had, without waiting for the line.
    bool readAny = false;
    while (m_announcementBytesRead < wire::kAnnouncementBytesRead && m_port.read(ReplyByte)) {
        ++m_announcementBytesRead;
        readAny = true;
    }
    if (m_announcementBytesRead == wire::kAnnouncementBytesRead &&
        ReplyByte == wire::kAnnouncementMarker)
        m_requests.LoaderState = states::kAnswerBootMode;
    return readAny;
}

void Connection::mainLoop() {
    while (!m_requests.StopRequested) {
        showStateAndReceived();
        const bool progressed = step();
        m_host.processEvents(progressed ? ConnectionHost::kNoWait : kIdleWaitMs);
    }
}

void Connection::markReceived() {
    ReceiveMark = m_port.totalReceived();
}

std::uint32_t Connection::receivedSinceMark() const {
    return m_port.totalReceived() - ReceiveMark; // unsigned: a restarted count reads as large
}

bool Connection::step() {
    const std::int32_t state = m_requests.LoaderState;
    // If the state changed between the acknowledgement and its checksum byte, for example after a
    // Reboot request, the pending phase is dropped. A later awaitBlockAck then starts again from
    // the acknowledgement.
    if (m_checksumPendingIn && *m_checksumPendingIn != state)
        m_checksumPendingIn.reset(); // a request replaced the acknowledgement being read

    switch (state) {
    case states::kAnswerBootMode:
        return answerBootMode();
    case states::kReboot:
        return reboot();
    default:
        break;
    }

    const auto fileState = states::fileStateOf(state);
    if (!fileState)
        return false; // 0, 999, 1000 and unknown values rest
    const FirmwareKind &file = *fileState->kind;
    switch (fileState->step) {
    case states::FileStep::StartFile:
        return startFile(file);
    case states::FileStep::AwaitFileEcho:
        return awaitFileEcho(file);
    case states::FileStep::SendBlock:
        return sendBlock(file);
    case states::FileStep::AwaitBlockAck:
        return awaitBlockAck(file);
    case states::FileStep::FileWritten:
        return finishFile(file, true);
    case states::FileStep::FileFailed:
        return finishFile(file, false);
    }
    return false; // the unused numbers of a file rest
}

// The device buffers are cleared before the reply, so leftover announcement bytes are not read as
// later replies.
bool Connection::answerBootMode() {
    m_port.clearDeviceBuffers();
    m_port.sendData(wire::kBootModeReply);
    m_events.bootModeAnswered();
    m_requests.LoaderState = states::kReady;
    return true;
}

void Connection::sendRequest(std::uint8_t command) {
    const std::array<std::uint8_t, 2> request{command, wire::kRequestTail};
    m_port.sendData(request);
}

// Input is cleared and the mark is set before the request goes out. The state goes to kIdle at
// once, without awaiting any reply.
bool Connection::reboot() {
    m_port.clearDeviceInput();
    markReceived();
    sendRequest(wire::kRebootCommand);
    m_requests.LoaderState = states::kIdle;
    m_events.rebootRequested();
    return true;
}

// The path and command are stored in the requests before loading, so even a file that fails to
// load is the file in hand. On a load failure the state goes to FileFailed, and finishFile reports
// fileEnded on the next step.
bool Connection::startFile(const FirmwareKind &file) {
    m_requests.CurrentFirmwareFile = m_host.firmwarePath(file);
    m_requests.FileCommand = file.command;
    m_port.clearDeviceInput();
    markReceived();

    m_loadedFile.reset();
    LoadedFile loaded = m_files.load(file, m_requests.CurrentFirmwareFile);
    if (loaded.failure) {
        m_events.fileNotLoaded(m_requests.CurrentFirmwareFile, *loaded.failure, loaded.detail);
        failFile(file, *loaded.failure, std::move(loaded.detail));
        return true;
    }
    m_loadedFile = std::move(loaded.bytes);
    m_readPosition = 0;
    m_failure = FileOutcome::NotLoaded;
    m_failureDetail.clear();

    // The start ticks are taken after the request and the event, and the rates in
    // blockAcknowledged count from here.
    sendRequest(file.command);
    goTo(file, states::FileStep::AwaitFileEcho);
    m_events.fileStarted(m_requests.CurrentFirmwareFile, file.command, m_loadedFile->size());
    TransferStartTicks = m_ticks.tickMs();
    return true;
}

// Waits for kReplyMinBytes since the mark, then reads one byte. A byte other than the command is
// dropped but still counts as progress, so the next iteration reads again without sleeping.
bool Connection::awaitFileEcho(const FirmwareKind &file) {
    if (receivedSinceMark() < wire::kReplyMinBytes)
        return false;
    if (!m_port.read(ReplyByte))
        return false;
    if (ReplyByte == m_requests.FileCommand)
        goTo(file, states::FileStep::SendBlock);
    return true;
}

bool Connection::sendBlock(const FirmwareKind &file) {
    if (!m_loadedFile) { // the state was set from outside with no file in hand
        failFile(file, FileOutcome::NotLoaded, {});
        return true;
    }
    m_port.clearDeviceInput();
    markReceived();

    // Bytes past the file's end keep what the buffer held before.
    const auto &bytes = *m_loadedFile;
    // Clamped so that a read position at or past the end gives 0 rather than an unsigned wrap.
    const std::uint64_t remaining =
        bytes.size() - std::min<std::uint64_t>(m_readPosition, bytes.size());
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wire::kBlockSizeBytes));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(m_readPosition), count,
                BlockBuffer.begin());
    m_readPosition += count;
    // The checksum covers the whole buffer, the same bytes that go into the frame.
    BlockChecksum = wire::blockChecksum(BlockBuffer);
    // The request and its block go to the port as one piece, so that the driver passes them
    // on in one transfer rather than three.
    std::array<std::uint8_t, wire::kBlockFrameBytes> frame{wire::kBlockCommand, wire::kRequestTail};
    // The frame is the block command, then the tail byte, then the block.
    std::copy(BlockBuffer.begin(), BlockBuffer.end(), frame.begin() + 2);
    m_port.sendData(frame);

    m_events.blockSent(m_readPosition);
    goTo(file, states::FileStep::AwaitBlockAck);
    return true;
}

// Runs over several iterations in two phases, the acknowledgement byte and then the checksum byte.
// m_checksumPendingIn records that the first phase is done and in which state, so step() can drop
// it when the state changes.
bool Connection::awaitBlockAck(const FirmwareKind &file) {
    const std::int32_t state = m_requests.LoaderState;
    if (!m_checksumPendingIn) {
        if (receivedSinceMark() < wire::kReplyMinBytes)
            return false;
        if (!m_port.read(ReplyByte))
            return false;
        if (ReplyByte != wire::kBlockAck)
            return true; // noise before the acknowledgement: dropped
        m_events.blockAcknowledged(m_readPosition,
                                   byteRate(m_readPosition, TransferStartTicks, m_ticks.tickMs()));
        m_checksumPendingIn = state;
    }
    // No minimum-bytes test here: the acknowledgement already showed that the reply has begun.
    if (!m_port.read(ReplyByte))
        return false; // the checksum byte has not come yet
    m_checksumPendingIn.reset();

    const bool moreToSend = m_loadedFile && m_readPosition < m_loadedFile->size();
    // The next state is chosen before the checksum is compared. failFile then overrides it with
    // FileFailed, so a mismatch ends the file even with blocks left.
    goTo(file, moreToSend ? states::FileStep::SendBlock : states::FileStep::FileWritten);
    if (ReplyByte != BlockChecksum)
        failFile(file, FileOutcome::BadChecksum,
                 checksumMismatch(m_readPosition, ReplyByte, BlockChecksum));
    return true;
}

// Reports the outcome, forgets the file and its failure, then hands LoaderState to
// states::stateAfter for this file.
bool Connection::finishFile(const FirmwareKind &file, bool written) {
    if (written)
        m_events.fileEnded(m_requests.CurrentFirmwareFile, FileOutcome::Written, {});
    else
        m_events.fileEnded(m_requests.CurrentFirmwareFile, m_failure, m_failureDetail);
    m_loadedFile.reset();
    m_failure = FileOutcome::NotLoaded;
    m_failureDetail.clear();
    m_requests.LoaderState = states::stateAfter(file);
    return true;
}

// Only records the failure; fileEnded is reported when the next step runs finishFile.
void Connection::failFile(const FirmwareKind &file, FileOutcome outcome, std::string detail) {
    m_failure = outcome;
    m_failureDetail = std::move(detail);
    goTo(file, states::FileStep::FileFailed);
}

void Connection::goTo(const FirmwareKind &file, states::FileStep step) {
    m_requests.LoaderState = states::stateOf(file, step);
}

} // namespace loader
