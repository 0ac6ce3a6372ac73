// Requests, replies and the announcement, shaped by the faults on demand; vanishing and
// coming back.
#include "UnitCore.h"

#include <algorithm>

namespace unitsim {

// Any input purge still held is recorded before these bytes are parsed, and inputPurgeLast is
// cleared because the last thing on the line is now data, not a purge.
void SimulatedUnit::Impl::takeData(std::span<const std::uint8_t> data, Clock::time_point now) {
    recordHeldInputPurge();
    m_session.inputPurgeLast = false;
    std::vector<Request> requests;
    // The parser only appends finished requests; an unfinished one stays inside it across calls
    // until more bytes come or it is reset.
    m_parser.feed(data, requests);
    handleRequests(requests, now);
}

void SimulatedUnit::Impl::handleRequests(std::vector<Request> &requests, Clock::time_point now) {
    for (const Request &request : requests) {
        // handleRequest can call vanishNow, which closes the port, and that is what the check
        // below looks for.
        handleRequest(request, now);
        if (!m_port.isOpen())
            return; // vanished: the rest never reached the unit
    }
}

// The steps run in a fixed order: record the request, then vanish, then a fault with no reply,
// then silence, and only then queue bytes. Noise and reply are queued, not written, and both carry
// the same earliest send time.
void SimulatedUnit::Impl::handleRequest(const Request &request, Clock::time_point now) {
    const Reaction reaction = m_planner.react(request);
    recordRequest(request, reaction);
    if (reaction.vanish) {
        // A vanishing reaction is expected to carry the block it follows, which goes into the
        // reason, e.g. "after block 3".
        vanishNow("after block " + std::to_string(*reaction.block), reaction.fault);
        return;
    }
    // An empty reply with no fault means no answer and leaves no transcript entry; with a fault it
    // leaves a Fault entry.
    if (reaction.reply.empty()) {
        if (!reaction.fault.empty()) {
            TranscriptEntry entry = event(MessageKind::Fault);
            entry.fault = reaction.fault;
            entry.command = reaction.command;
            entry.block = reaction.block;
            record(entry);
            log("fault " + reaction.fault + ": no reply");
        }
        return;
    }
    // Silence is checked after the fault case, so a fault that swallows the reply is recorded as a
    // Fault even on a wrong line.
    if (isSilent()) {
        reportSilence(kindName(reaction.replyKind));
        return;
    }
    const Clock::time_point notBefore = now + m_options.replyDelay;
    // The noise is pushed onto the queue ahead of the reply, with the same notBefore.
    if (!reaction.noise.empty()) {
        TranscriptEntry noise = event(MessageKind::Noise);
        noise.direction = Direction::Out;
        noise.fault = "noise";
        send(MessageKind::Noise, reaction.noise, notBefore, noise);
    }
    TranscriptEntry reply = event(reaction.replyKind);
    reply.direction = Direction::Out;
    reply.command = reaction.command;
    reply.block = reaction.block;
    // Both the checksum sent and the true one are kept, so a wrong-checksum fault shows in the
    // transcript as a difference between the two.
    reply.checksum = reaction.sentChecksum;
    reply.trueChecksum = reaction.trueChecksum;
    reply.fault = reaction.fault;
    send(reaction.replyKind, reaction.reply, notBefore, reply);
}

bool SimulatedUnit::Impl::isSilent() const {
    // The unit is silent only when the options demand the expected line and the line is either not
    // set up or not a loader line.
    return m_options.requireExpectedLine && (!m_session.line || !isLoaderLine(*m_session.line));
}

// A Silent entry is recorded on every call, but the log line appears only once per session;
// silenceReported goes back to false when vanishNow resets the Session.
void SimulatedUnit::Impl::reportSilence(const std::string &what) {
    TranscriptEntry entry = event(MessageKind::Silent);
    entry.text = "no " + what + ": the line is " +
                 (m_session.line ? describe(*m_session.line) : std::string("not set up"));
    record(entry);
    if (!m_session.silenceReported)
        log("staying silent: " + entry.text);
    m_session.silenceReported = true;
}

// An announcement becomes due in two ways: the announceAt time passes, which fires once because it
// is reset, or a manual request arrives, which waits until the session is configured. Once due, it
// stays due while the line is wrong.
void SimulatedUnit::Impl::announceIfDue(Clock::time_point now) {
    if (m_session.announceAt && now >= *m_session.announceAt) {
        m_session.announceAt.reset();
        m_session.announceDue = true;
    }
    if (m_announceRequested && m_session.configured) {
        m_announceRequested = false;
        m_session.announceDue = true;
    }
    if (!m_session.announceDue)
        return;
    if (isSilent()) {
        if (!m_session.silenceReported)
            reportSilence("announcement");
        return; // goes out once the line is right
    }
    m_session.announceDue = false;
    // announced belongs to the session and is cleared by a vanish; m_announcedEver is outside
    // Session and outlives it.
    m_session.announced = true;
    m_announcedEver = true;
    TranscriptEntry entry = event(MessageKind::Announcement);
    entry.direction = Direction::Out;
    send(MessageKind::Announcement, m_options.announcement, now, entry);
}

// The entry gets its own copy of the bytes before they are moved into the queue; a message starts
// with none of its bytes sent.
void SimulatedUnit::Impl::send(MessageKind kind, std::vector<std::uint8_t> bytes,
                               Clock::time_point notBefore, TranscriptEntry entry) {
    entry.kind = kind;
    entry.bytes = bytes;
    m_outgoing.push_back({notBefore, std::move(bytes), 0, std::move(entry), false});
}

// Only the part of each message that has not gone out yet is collected, e.g. a 6-byte reply with 2
// bytes sent adds 4. That tail is recorded as one Dropped entry, or as no entry when nothing is
// left.
void SimulatedUnit::Impl::dropOutgoing() {
    std::vector<std::uint8_t> unsent;
    for (const OutgoingMessage &message : m_outgoing)
        unsent.insert(unsent.end(), message.bytes.begin() + static_cast<long>(message.sent),
                      message.bytes.end());
    m_outgoing.clear();
    m_outputBlocked = false;
    if (!unsent.empty()) {
        TranscriptEntry entry = event(MessageKind::Dropped);
        entry.bytes = std::move(unsent);
        record(entry);
    }
}

// Calling this again does nothing once the port is closed, or while a vanish is already draining
// input; drainInput can handle requests that lead back here.
void SimulatedUnit::Impl::vanishNow(const std::string &why, const std::string &fault) {
    if (!m_port.isOpen() || m_vanishing)
        return;
    // Input is drained only for a vanish without a fault during an open session; with a fault, the
    // unit goes without taking in what is waiting.
    if (m_session.open && fault.empty()) {
        // What the loader wrote before the unit went is taken in, as a real unit would have.
        m_vanishing = true;
        drainInput(Clock::now(), Drain::All);
        m_vanishing = false;
    }
    recordHeldInputPurge();
    dropOutgoing();
    std::vector<Request> requests;
    // An unfinished request is thrown away with the parser state; whatever reset puts into
    // requests is not handled.
    m_parser.reset(requests);
    m_session = Session{};
    m_statusOfNextOpening.reset();
    m_inputPacer.idle();
    m_outputPacer.idle();
    m_inputPacedUntil.reset();
    m_outputPacedUntil.reset();
    // The port is closed and the link removed before observers are told, under the mutex, that the
    // unit has vanished.
    m_port.close();
    m_link.remove();
    {
        std::lock_guard lock(m_mutex);
        m_observations.vanished = true;
        m_observations.portPath.clear();
    }
    TranscriptEntry entry = event(MessageKind::Vanished, why);
    entry.fault = fault;
    record(entry);
    log("vanished " + why);
    // Coming back is scheduled only when the options give a delay; otherwise the unit stays away
    // until comeBackNow is called.
    if (m_options.comeBackAfter)
        m_comeBackAt = Clock::now() + *m_options.comeBackAfter;
}

bool SimulatedUnit::Impl::comeBackNow(std::string &error) {
    // The schedule is cleared first, so it is cleared even when the port cannot be opened.
    m_comeBackAt.reset();
    if (!m_port.open(error)) {
        fail(error);
        return false;
    }
    // A failed repoint is reported but does not undo the opening: the unit is back and observed at
    // the new path, yet the call returns false because error is set.
    if (!m_options.linkPath.empty() && !m_link.repoint(m_port.path(), error)) {
        fail(error); // the port is there, only not at the link
    }
    {
        std::lock_guard lock(m_mutex);
        m_observations.vanished = false;
        m_observations.portPath = m_port.path();
    }
    record(event(MessageKind::PortCreated, m_port.path()));
    log("back at port " + m_port.path());
    // portReady hears the new path every time the unit comes back.
    if (m_options.portReady)
        m_options.portReady(m_port.path());
    return error.empty();
}

} // namespace unitsim
