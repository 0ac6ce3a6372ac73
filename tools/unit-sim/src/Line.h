#pragma once

#include "PeerSide.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

namespace unitsim {

using Clock = std::chrono::steady_clock;

// Lets bytes pass one way along a serial line no faster than the line carries them: a byte
// of 11 bits (start bit, 8 data bits, 2 stop bits) takes 11 bit times. A burst starts when
// bytes begin to wait; byte k of a burst has fully passed k byte times after the start.
class LinePacer {
public:
    static constexpr int kBitsPerByte = 11;
    // With pacing, bytes are taken and given in chunks of up to this many.
    static constexpr std::size_t kPacedChunkBytes = 32;

    void setBaudRate(std::uint32_t bitsPerSecond) { // 0 lets every byte pass at once
        m_busy = m_busy && bitsPerSecond == m_bitsPerSecond;
        m_bitsPerSecond = bitsPerSecond;
    }
    bool isPaced() const { return m_bitsPerSecond != 0; }
    void begin(Clock::time_point now) { // bytes wait from `now` on, unless a burst runs
        if (m_busy)
            return;
        // A burst cannot start before the bytes of the one before have passed.
        m_burstStart = std::max(now, m_burstStart + durationOf(m_burstBytes));
        m_burstBytes = 0;
        m_busy = true;
    }
    // How many of `waiting` bytes may be taken by `now`: 0, with `heldUntil` set, until a chunk
    // of them has passed.
    std::size_t limit(Clock::time_point now, std::size_t waiting,
                      std::optional<Clock::time_point> &heldUntil) const {
        if (m_bitsPerSecond == 0)
            return waiting;
        // Passed by `now` since the burst began (none while no burst runs), not yet taken.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(now - m_burstStart, Clock::duration::zero()));
        const auto passed = static_cast<std::uint64_t>(std::floor(
            static_cast<double>(elapsed.count()) * m_bitsPerSecond / (kBitsPerByte * 1e9)));
        const std::size_t allowed = m_busy && passed > m_burstBytes ? passed - m_burstBytes : 0;
        const std::size_t chunk = std::min(waiting, kPacedChunkBytes);
        if (allowed < chunk) {
            heldUntil = timeFor(chunk);
            return 0;
        }
        return std::min(allowed, waiting);
    }
    Clock::time_point timeFor(std::size_t count) const { // when `count` more will have passed
        return m_burstStart + durationOf(m_burstBytes + count);
    }
    void took(std::size_t count) { m_burstBytes += count; }
    void idle() { m_busy = false; } // nothing waits: the next byte starts a new burst
    bool isBusy() const { return m_busy; }

private:
    std::chrono::nanoseconds durationOf(std::uint64_t bytes) const {
        if (m_bitsPerSecond == 0)
            return std::chrono::nanoseconds(0);
        // Rounded up, so that at the time given the bytes have surely passed.
        return std::chrono::nanoseconds(static_cast<std::int64_t>(
            std::ceil(static_cast<double>(bytes) * kBitsPerByte * 1e9 / m_bitsPerSecond)));
    }

    std::uint32_t m_bitsPerSecond = 0;
    bool m_busy = false;
    Clock::time_point m_burstStart{};
    std::uint64_t m_burstBytes = 0;
};

// A message on its way to the loader; recorded when its first byte is about to leave.
struct OutgoingMessage {
    Clock::time_point notBefore;
    TranscriptEntry entry;
    std::size_t sent = 0;
    bool recorded = false;
};

// The serial line between the loader and the unit. With pacing, bytes pass in each direction
// no faster than the baud rate carries them, and replies go out when they are due.
class Line {
public:
    void setBaudRate(std::uint32_t bitsPerSecond) {
        m_inputPacer.setBaudRate(bitsPerSecond);
        m_outputPacer.setBaudRate(bitsPerSecond);
    }
    void rest() { // the port closed: nothing is on its way any more
        m_inputPacer.idle();
        m_outputPacer.idle();
        m_inputHeldUntil.reset();
        m_outputHeldUntil.reset();
    }

    // The unit woke on input from the loader at `at`: the bytes were there by then.
    void noticeInput(std::optional<Clock::time_point> at) { m_inputNoticedAt = at; }
    bool isInputHeld() const { return m_inputHeldUntil.has_value(); }
    // One read from the port, of what the line has carried by `now`; NothingWaiting while the
    // line holds bytes back. For data, `passedAt` is when its last byte had passed.
    PeerSide::Input read(PeerSide &port, std::span<std::uint8_t> buffer, Clock::time_point now,
                         Clock::time_point &passedAt) {
        using Result = PeerSide::Input::Result;
        m_inputHeldUntil.reset();
        passedAt = now;
        std::size_t limit = buffer.size();
        if (m_inputPacer.isPaced()) {
            const std::size_t waiting = port.bytesWaiting();
            if (waiting == 0) {
                m_inputPacer.idle();
                m_inputNoticedAt.reset(); // what comes now came after the wake-up
                limit = 1;                // a status, or a byte that has only just come
            } else {
                beginInputBurst();
                limit = m_inputPacer.limit(now, waiting, m_inputHeldUntil);
                if (limit == 0)
                    return {Result::NothingWaiting};
            }
        }
        const PeerSide::Input input = port.read(buffer.first(limit));
        if (input.result == Result::Status)
            m_inputNoticedAt.reset();
        else if (input.result == Result::NothingWaiting)
            m_inputPacer.idle();
        else if (input.result == Result::Data && m_inputPacer.isPaced()) {
            // A request is complete when its last byte has passed the line, which may be a
            // while before this pass: replies are due from then on.
            beginInputBurst();
            m_inputPacer.took(input.dataBytes);
            passedAt = std::min(now, m_inputPacer.timeFor(0));
        }
        return input;
    }

    void send(OutgoingMessage message) { m_outgoing.push_back(std::move(message)); }
    bool isOutputBlocked() const { return m_outputBlocked; }
    void unblockOutput() { m_outputBlocked = false; }
    // Writes what is due by `now`; `recordSent` sees each message before its first byte
    // leaves. False with `error` set when the port refused.
    bool write(PeerSide &port, Clock::time_point now,
               const std::function<void(const TranscriptEntry &)> &recordSent, std::string &error) {
        m_outputHeldUntil.reset();
        while (port.isOpen() && !m_outgoing.empty() && !m_outputBlocked) {
            OutgoingMessage &message = m_outgoing.front();
            if (now < message.notBefore) {
                m_outputPacer.idle();
                return true;
            }
            // A reply starts on the line when it is due, however late this pass is.
            if (m_outputPacer.isPaced())
                m_outputPacer.begin(message.notBefore);
            const std::vector<std::uint8_t> &bytes = message.entry.bytes;
            const std::size_t limit =
                m_outputPacer.limit(now, bytes.size() - message.sent, m_outputHeldUntil);
            if (limit == 0)
                return true;
            // Recorded before the first byte leaves: whoever has received it finds it recorded.
            if (!std::exchange(message.recorded, true))
                recordSent(message.entry);
            const long written = port.write(std::span(bytes).subspan(message.sent, limit), error);
            if (written < 0)
                return false;
            // Nothing written: the loader does not read; wait until it does.
            m_outputBlocked = written == 0;
            message.sent += static_cast<std::size_t>(written);
            m_outputPacer.took(static_cast<std::size_t>(written));
            if (message.sent == bytes.size())
                m_outgoing.pop_front();
        }
        if (m_outgoing.empty())
            m_outputPacer.idle();
        return true;
    }
    // Takes out what has not been sent yet.
    std::vector<std::uint8_t> dropUnsent() {
        std::vector<std::uint8_t> unsent;
        for (const OutgoingMessage &message : m_outgoing)
            unsent.insert(unsent.end(),
                          message.entry.bytes.begin() + static_cast<long>(message.sent),
                          message.entry.bytes.end());
        m_outgoing.clear();
        m_outputBlocked = false;
        return unsent;
    }

    // The earliest moment after `now` at which the line has work, if before `deadline`.
    Clock::time_point nextDeadline(Clock::time_point now, Clock::time_point deadline) const {
        if (m_inputHeldUntil)
            deadline = std::min(deadline, *m_inputHeldUntil);
        if (!m_outgoing.empty() && !m_outputBlocked) {
            const Clock::time_point due = m_outgoing.front().notBefore;
            deadline = std::min(deadline, due > now ? due : m_outputHeldUntil.value_or(now));
        }
        return deadline;
    }

private:
    // A burst of input starts when the unit woke on it if it was asleep when the bytes came,
    // otherwise now, after it has seen them: never before they were written.
    void beginInputBurst() {
        if (!m_inputPacer.isBusy())
            m_inputPacer.begin(
                std::exchange(m_inputNoticedAt, std::nullopt).value_or(Clock::now()));
    }

    LinePacer m_inputPacer;
    LinePacer m_outputPacer;
    std::optional<Clock::time_point> m_inputNoticedAt;
    std::optional<Clock::time_point> m_inputHeldUntil;
    std::deque<OutgoingMessage> m_outgoing;
    bool m_outputBlocked = false;
    std::optional<Clock::time_point> m_outputHeldUntil;
};

} // namespace unitsim
