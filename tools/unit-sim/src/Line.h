#pragma once

#include "PeerSide.h"
#include "unit-sim/Transcript.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace unitsim {

using Clock = std::chrono::steady_clock;

// Lets bytes pass one way along a serial line no faster than the line carries them: a byte
// of 11 bits (start bit, 8 data bits, 2 stop bits) takes 11 bit times. A burst starts when
// bytes begin to wait; byte k of a burst has fully passed k byte times after the start.
class LinePacer {
public:
    static constexpr int kBitsPerByte = 11;

    void setBaudRate(std::uint32_t bitsPerSecond); // 0 lets every byte pass at once
    bool isPaced() const { return m_bitsPerSecond != 0; }
    void begin(Clock::time_point now); // bytes wait from `now` on, unless a burst runs
    std::size_t allowance(Clock::time_point now) const; // passed by `now`, not yet taken
    Clock::time_point timeFor(std::size_t count) const; // when `count` more will have passed
    void took(std::size_t count) { m_burstBytes += count; }
    void idle() { m_busy = false; } // nothing waits: the next byte starts a new burst
    bool isBusy() const { return m_busy; }

private:
    std::chrono::nanoseconds durationOf(std::uint64_t bytes) const;

    std::uint32_t m_bitsPerSecond = 0;
    bool m_busy = false;
    Clock::time_point m_burstStart{};
    std::uint64_t m_burstBytes = 0;
};

// A message on its way to the loader; recorded when its first byte is about to leave.
struct OutgoingMessage {
    Clock::time_point notBefore;
    std::vector<std::uint8_t> bytes;
    TranscriptEntry entry;
    std::size_t sent = 0;
    bool recorded = false;
};

// The serial line between the loader and the unit. With pacing, bytes pass in each direction
// no faster than the baud rate carries them, and replies go out when they are due.
class Line {
public:
    void setBaudRate(std::uint32_t bitsPerSecond);
    // The port closed: nothing is on its way any more.
    void rest();

    // The unit woke on input from the loader at `at`: the bytes were there by then.
    void noticeInput(std::optional<Clock::time_point> at) { m_inputNoticedAt = at; }
    bool isInputHeld() const { return m_inputHeldUntil.has_value(); }
    // One read from the port, of what the line has carried by `now`; NothingWaiting while the
    // line holds bytes back. For data, `passedAt` is when its last byte had passed.
    PeerSide::Input read(PeerSide &port, std::span<std::uint8_t> buffer, Clock::time_point now,
                         Clock::time_point &passedAt);

    void send(OutgoingMessage message) { m_outgoing.push_back(std::move(message)); }
    bool isOutputBlocked() const { return m_outputBlocked; }
    void unblockOutput() { m_outputBlocked = false; }
    // Writes what is due by `now`; `recordSent` sees each message before its first byte
    // leaves. False with `error` set when the port refused.
    bool write(PeerSide &port, Clock::time_point now,
               const std::function<void(const TranscriptEntry &)> &recordSent, std::string &error);
    // Takes out what has not been sent yet.
    std::vector<std::uint8_t> dropUnsent();

    // The earliest moment after `now` at which the line has work, if before `deadline`.
    Clock::time_point nextDeadline(Clock::time_point now, Clock::time_point deadline) const;

private:
    Clock::time_point burstStart();

    LinePacer m_inputPacer;
    LinePacer m_outputPacer;
    std::optional<Clock::time_point> m_inputNoticedAt;
    std::optional<Clock::time_point> m_inputHeldUntil;
    std::deque<OutgoingMessage> m_outgoing;
    bool m_outputBlocked = false;
    std::optional<Clock::time_point> m_outputHeldUntil;
};

} // namespace unitsim
