#include "Line.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace unitsim {

namespace {

// With pacing, bytes are taken and given in chunks of up to this many.
constexpr std::size_t kPacedChunkBytes = 32;

} // namespace

void LinePacer::setBaudRate(std::uint32_t bitsPerSecond) {
    if (bitsPerSecond != m_bitsPerSecond)
        m_busy = false;
    m_bitsPerSecond = bitsPerSecond;
}

std::chrono::nanoseconds LinePacer::durationOf(std::uint64_t bytes) const {
    if (m_bitsPerSecond == 0)
        return std::chrono::nanoseconds(0);
    // Rounded up, so that at the time given the bytes have surely passed.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(
        std::ceil(static_cast<double>(bytes) * kBitsPerByte * 1e9 / m_bitsPerSecond)));
}

void LinePacer::begin(Clock::time_point now) {
    if (m_busy)
        return;
    // A burst cannot start before the bytes of the one before have passed.
    m_burstStart = std::max(now, m_burstStart + durationOf(m_burstBytes));
    m_burstBytes = 0;
    m_busy = true;
}

std::size_t LinePacer::allowance(Clock::time_point now) const {
    if (m_bitsPerSecond == 0)
        return std::numeric_limits<std::size_t>::max();
    if (!m_busy || now <= m_burstStart)
        return 0;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_burstStart).count();
    const auto passed = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(elapsed) * m_bitsPerSecond / (kBitsPerByte * 1e9)));
    return passed > m_burstBytes ? static_cast<std::size_t>(passed - m_burstBytes) : 0;
}

Clock::time_point LinePacer::timeFor(std::size_t count) const {
    return m_burstStart + durationOf(m_burstBytes + count);
}

void Line::setBaudRate(std::uint32_t bitsPerSecond) {
    m_inputPacer.setBaudRate(bitsPerSecond);
    m_outputPacer.setBaudRate(bitsPerSecond);
}

void Line::rest() {
    m_inputPacer.idle();
    m_outputPacer.idle();
    m_inputHeldUntil.reset();
    m_outputHeldUntil.reset();
}

// When bytes found waiting began to come: if the unit was asleep when they came, when it
// woke; otherwise now, after it has seen them. Never before they were written.
Clock::time_point Line::burstStart() {
    const Clock::time_point start = m_inputNoticedAt.value_or(Clock::now());
    m_inputNoticedAt.reset();
    return start;
}

PeerSide::Input Line::read(PeerSide &port, std::span<std::uint8_t> buffer, Clock::time_point now,
                           Clock::time_point &passedAt) {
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
            if (!m_inputPacer.isBusy())
                m_inputPacer.begin(burstStart());
            const std::size_t chunk = std::min(waiting, kPacedChunkBytes);
            const std::size_t allowed = m_inputPacer.allowance(now);
            if (allowed < chunk) {
                m_inputHeldUntil = m_inputPacer.timeFor(chunk);
                return {PeerSide::Input::Result::NothingWaiting};
            }
            limit = std::min(allowed, waiting);
        }
    }
    const PeerSide::Input input = port.read(buffer.first(limit));
    if (input.result == PeerSide::Input::Result::Status)
        m_inputNoticedAt.reset();
    else if (input.result == PeerSide::Input::Result::NothingWaiting)
        m_inputPacer.idle();
    else if (input.result == PeerSide::Input::Result::Data && m_inputPacer.isPaced()) {
        // A request is complete when its last byte has passed the line, which may be a
        // while before this pass: replies are due from then on.
        if (!m_inputPacer.isBusy())
            m_inputPacer.begin(burstStart());
        m_inputPacer.took(input.dataBytes);
        passedAt = std::min(now, m_inputPacer.timeFor(0));
    }
    return input;
}

bool Line::write(PeerSide &port, Clock::time_point now,
                 const std::function<void(const TranscriptEntry &)> &recordSent,
                 std::string &error) {
    m_outputHeldUntil.reset();
    while (port.isOpen() && !m_outgoing.empty() && !m_outputBlocked) {
        OutgoingMessage &message = m_outgoing.front();
        if (now < message.notBefore) {
            m_outputPacer.idle();
            return true;
        }
        const std::size_t remaining = message.bytes.size() - message.sent;
        std::size_t limit = remaining;
        if (m_outputPacer.isPaced()) {
            // A reply starts on the line when it is due, however late this pass is.
            m_outputPacer.begin(message.notBefore);
            const std::size_t chunk = std::min(remaining, kPacedChunkBytes);
            const std::size_t allowed = m_outputPacer.allowance(now);
            if (allowed < chunk) {
                m_outputHeldUntil = m_outputPacer.timeFor(chunk);
                return true;
            }
            limit = std::min(allowed, remaining);
        }
        // Recorded before the first byte leaves: whoever has received it finds it recorded.
        if (!message.recorded) {
            message.recorded = true;
            recordSent(message.entry);
        }
        const long written =
            port.write(std::span(message.bytes).subspan(message.sent, limit), error);
        if (written < 0)
            return false;
        if (written == 0) {
            m_outputBlocked = true; // the loader does not read: wait until it does
            return true;
        }
        message.sent += static_cast<std::size_t>(written);
        m_outputPacer.took(static_cast<std::size_t>(written));
        if (message.sent == message.bytes.size())
            m_outgoing.pop_front();
    }
    if (m_outgoing.empty())
        m_outputPacer.idle();
    return true;
}

std::vector<std::uint8_t> Line::dropUnsent() {
    std::vector<std::uint8_t> unsent;
    for (const OutgoingMessage &message : m_outgoing)
        unsent.insert(unsent.end(), message.bytes.begin() + static_cast<long>(message.sent),
                      message.bytes.end());
    m_outgoing.clear();
    m_outputBlocked = false;
    return unsent;
}

Clock::time_point Line::nextDeadline(Clock::time_point now, Clock::time_point deadline) const {
    if (m_inputHeldUntil)
        deadline = std::min(deadline, *m_inputHeldUntil);
    if (!m_outgoing.empty() && !m_outputBlocked) {
        const Clock::time_point due = m_outgoing.front().notBefore;
        deadline = std::min(deadline, due > now ? due : m_outputHeldUntil.value_or(now));
    }
    return deadline;
}

} // namespace unitsim
