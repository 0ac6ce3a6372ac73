// The line's pace: with pacing, bytes pass the line in each direction no faster than its
// baud rate carries them, and replies go out when the request's last byte has passed. The
// unit's thread sleeps until the next thing is due.
#include "UnitCore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace unitsim {

namespace {

using namespace std::chrono_literals;

// No wait lasts longer, whatever happens.
constexpr auto kLongestWait = 50ms;
constexpr auto kShortestWait = 20us;
// After a failed wait, so that a failure that lasts does not keep the processor busy.
constexpr auto kPauseAfterFailedWait = 5ms;
// With pacing, bytes are taken and given in chunks of up to this many.
constexpr std::size_t kPacedChunkBytes = 32;

int waitForEvents(std::vector<pollfd> &fds, std::chrono::nanoseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec span{static_cast<time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count())};
    return ::ppoll(fds.data(), fds.size(), &span, nullptr);
}

} // namespace

void SimulatedUnit::Impl::waitForWork(Clock::time_point now) {
    std::vector<pollfd> fds;
    fds.push_back({m_wake.readFd(), POLLIN, 0});
    if (m_port.isOpen())
        fds.push_back({m_port.peerNotifyFd(), POLLIN, 0});
    // With no program on the other side, the port reports a hang-up at once: leave it out.
    std::size_t portIndex = 0;
    if (m_port.isOpen() && m_session.open) {
        portIndex = fds.size();
        short events = 0;
        if (!m_inputPacedUntil)
            events |= POLLIN;
        if (m_outputBlocked)
            events |= POLLOUT;
        fds.push_back({m_port.masterFd(), events, 0});
    }
    // Sleeps to the deadline itself: paced bytes leave when the thread wakes, a little after.
    // A deadline that has passed is taken at once, but only once in a row, so that a deadline
    // that does not go away cannot keep the processor busy.
    const Clock::duration untilDeadline = nextDeadline(now) - now;
    const bool immediate = untilDeadline <= 0ns && !m_lastWaitImmediate;
    m_lastWaitImmediate = immediate;
    const Clock::duration timeout =
        immediate ? Clock::duration(0) : std::max<Clock::duration>(untilDeadline, kShortestWait);
    const int ready = waitForEvents(fds, timeout);
    const Clock::time_point woke = Clock::now();
    if (ready < 0 && errno != EINTR) {
        fail(std::string("waiting for the port failed: ") + std::strerror(errno));
        std::this_thread::sleep_for(kPauseAfterFailedWait);
    }
    if (fds[0].revents & POLLIN)
        m_wake.drain();
    if (portIndex > 0 && (fds[portIndex].revents & POLLOUT))
        m_outputBlocked = false;
    m_inputNoticedAt.reset();
    if (portIndex > 0 && (fds[portIndex].revents & POLLIN))
        m_inputNoticedAt = woke;
}

Clock::time_point SimulatedUnit::Impl::nextDeadline(Clock::time_point now) const {
    Clock::time_point deadline = now + kLongestWait;
    auto consider = [&](std::optional<Clock::time_point> at) {
        if (at)
            deadline = std::min(deadline, *at);
    };
    consider(m_comeBackAt);
    if (!m_port.isOpen() || !m_session.open)
        return deadline;
    if (!m_session.configured)
        consider(m_session.openedAt + kLineSettleTime);
    if (m_session.changedLine)
        consider(m_session.changedSince + kLineSettleTime);
    consider(m_session.announceAt);
    if (m_session.heldInputPurgeAt)
        consider(*m_session.heldInputPurgeAt + kPurgePairWindow);
    consider(m_inputPacedUntil);
    if (!m_outgoing.empty() && !m_outputBlocked) {
        if (m_outgoing.front().notBefore > now)
            consider(m_outgoing.front().notBefore);
        else
            consider(m_outputPacedUntil.value_or(now));
    }
    return deadline;
}

void SimulatedUnit::Impl::setPacing(const LineSettings &line) {
    const std::uint32_t rate = m_options.pace ? line.baudRate : 0;
    m_inputPacer.setBaudRate(rate);
    m_outputPacer.setBaudRate(rate);
}

void SimulatedUnit::Impl::readInput(Clock::time_point now) {
    std::vector<std::uint8_t> buffer(kReadBufferBytes);
    m_inputPacedUntil.reset();
    std::optional<Clock::time_point> noticedAt = m_inputNoticedAt;
    m_inputNoticedAt.reset();
    for (int round = 0; round < kReadsPerPass && m_session.open; ++round) {
        std::size_t limit = buffer.size();
        if (m_inputPacer.isPaced()) {
            const std::size_t waiting = m_port.bytesWaiting();
            if (waiting == 0) {
                m_inputPacer.idle();
                noticedAt.reset(); // what comes now came after the wake-up
                limit = 1;         // a status, or a byte that has only just come
            } else {
                if (!m_inputPacer.isBusy())
                    m_inputPacer.begin(inputBurstStart(noticedAt));
                const std::size_t chunk = std::min(waiting, kPacedChunkBytes);
                const std::size_t allowed = m_inputPacer.allowance(now);
                if (allowed < chunk) {
                    m_inputPacedUntil = m_inputPacer.timeFor(chunk);
                    return;
                }
                limit = std::min(allowed, waiting);
            }
        }
        const PseudoTerminal::Input input = m_port.read(std::span(buffer).first(limit));
        switch (input.result) {
        case PseudoTerminal::Input::Result::Data: {
            // A request is complete when its last byte has passed the line, which may be a
            // while before this pass: replies are due from then on.
            Clock::time_point passedAt = now;
            if (m_inputPacer.isPaced()) {
                if (!m_inputPacer.isBusy())
                    m_inputPacer.begin(inputBurstStart(noticedAt));
                m_inputPacer.took(input.dataBytes);
                passedAt = std::min(now, m_inputPacer.timeFor(0));
            }
            takeData(std::span(buffer).first(input.dataBytes), passedAt);
            break;
        }
        case PseudoTerminal::Input::Result::Status:
            noticedAt.reset();
            handleStatus(input.status, now);
            break;
        case PseudoTerminal::Input::Result::NothingWaiting:
            m_inputPacer.idle();
            return;
        case PseudoTerminal::Input::Result::PeerClosed:
        case PseudoTerminal::Input::Result::Failed:
            onPeerClosed(now, Drain::All); // what is left is read first
            return;
        }
        if (!m_port.isOpen())
            return;
    }
}

// When bytes found waiting began to come: if the unit was asleep when they came, when it
// woke; otherwise now, after it has seen them. Never before they were written.
Clock::time_point
SimulatedUnit::Impl::inputBurstStart(std::optional<Clock::time_point> &noticedAt) const {
    if (!noticedAt)
        return Clock::now();
    const Clock::time_point start = *noticedAt;
    noticedAt.reset();
    return start;
}

void SimulatedUnit::Impl::writeOutput(Clock::time_point now) {
    m_outputPacedUntil.reset();
    while (m_session.open && !m_outgoing.empty() && !m_outputBlocked) {
        OutgoingMessage &message = m_outgoing.front();
        if (now < message.notBefore) {
            m_outputPacer.idle();
            return;
        }
        const std::size_t remaining = message.bytes.size() - message.sent;
        std::size_t limit = remaining;
        if (m_outputPacer.isPaced()) {
            // A reply starts on the line when it is due, however late this pass is.
            m_outputPacer.begin(message.notBefore);
            const std::size_t chunk = std::min(remaining, kPacedChunkBytes);
            const std::size_t allowed = m_outputPacer.allowance(now);
            if (allowed < chunk) {
                m_outputPacedUntil = m_outputPacer.timeFor(chunk);
                return;
            }
            limit = std::min(allowed, remaining);
        }
        // Recorded before the first byte leaves: whoever has received it finds it recorded.
        if (message.sent == 0 && !message.recorded) {
            message.recorded = true;
            recordSent(message.entry);
        }
        std::string error;
        const long written =
            m_port.write(std::span(message.bytes).subspan(message.sent, limit), error);
        if (written < 0) {
            log("error: " + error);
            dropOutgoing();
            return;
        }
        if (written == 0) {
            m_outputBlocked = true; // the loader does not read: wait until it does
            return;
        }
        message.sent += static_cast<std::size_t>(written);
        if (m_outputPacer.isPaced())
            m_outputPacer.took(static_cast<std::size_t>(written));
        if (message.sent == message.bytes.size())
            m_outgoing.pop_front();
    }
    if (m_outgoing.empty())
        m_outputPacer.idle();
}

} // namespace unitsim
