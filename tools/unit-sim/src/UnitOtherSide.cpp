// What the unit sees of the program on the port's other side. A pseudo-terminal tells the
// unit of openings and closings (see PeerWatch), of purges (as packet-mode status) and of the
// line settings.
#include "UnitCore.h"

#include <utility>

namespace unitsim {

void SimulatedUnit::Impl::watchPeer(Clock::time_point now) {
    const std::vector<PeerWatch::Change> changes = m_port.peerChanges();
    for (std::size_t i = 0; i < changes.size() && m_port.isOpen(); ++i) {
        if (changes[i] == PeerWatch::Change::Opened && !m_session.open) {
            onPeerOpened(now);
            // The purge of this opening, met while the closing before it was drained.
            if (const auto status = std::exchange(m_statusOfNextOpening, std::nullopt))
                handleStatus(*status, now);
        } else if (changes[i] == PeerWatch::Change::Closed && m_session.open) {
            // Opened again already: what follows a purge in the input is the new opening's.
            const bool reopened = i + 1 < changes.size();
            onPeerClosed(now, reopened ? Drain::UntilPurge : Drain::All);
        }
    }
}

void SimulatedUnit::Impl::onPeerOpened(Clock::time_point now) {
    m_session = Session{};
    m_session.open = true;
    m_session.openedAt = now;
    int openings;
    {
        std::lock_guard lock(m_mutex);
        openings = ++m_observations.openings;
    }
    TranscriptEntry entry = event(MessageKind::Opened);
    entry.number = openings;
    record(entry);
    log("the port has been opened (opening " + std::to_string(openings) + ")");
}

void SimulatedUnit::Impl::onPeerClosed(Clock::time_point now, Drain drain) {
    drainInput(now, drain);
    if (!m_port.isOpen())
        return; // vanished on a fault meanwhile
    recordHeldInputPurge();
    std::vector<Request> requests;
    m_parser.reset(requests);
    handleRequests(requests, now);
    dropOutgoing();
    int closings;
    {
        std::lock_guard lock(m_mutex);
        closings = ++m_observations.closings;
    }
    TranscriptEntry entry = event(MessageKind::Closed);
    entry.number = closings;
    record(entry);
    log("the port has been closed");
    m_session = Session{};
    m_inputPacer.idle();
    m_outputPacer.idle();
    m_inputPacedUntil.reset();
    m_outputPacedUntil.reset();
}

void SimulatedUnit::Impl::drainInput(Clock::time_point now, Drain drain) {
    // Bytes written just before a close are still there to be read.
    std::vector<std::uint8_t> buffer(kReadBufferBytes);
    for (int round = 0; round < kReadsPerPass * 4 && m_port.isOpen(); ++round) {
        const PseudoTerminal::Input input = m_port.read(buffer);
        if (input.result == PseudoTerminal::Input::Result::Data) {
            takeData(std::span(buffer).first(input.dataBytes), now);
        } else if (input.result != PseudoTerminal::Input::Result::Status) {
            break;
        } else if (drain == Drain::UntilPurge && (PseudoTerminal::isPurgeOfInput(input.status) ||
                                                  PseudoTerminal::isPurgeOfOutput(input.status))) {
            m_statusOfNextOpening = input.status; // the purge emptied what came before
            break;
        }
    }
}

void SimulatedUnit::Impl::refreshLine(Clock::time_point now) {
    if (!m_session.configured) {
        if (now - m_session.openedAt >= kLineSettleTime)
            configure(now);
        return;
    }
    const std::optional<LineSettings> line = m_port.lineSettings();
    if (!line || line == m_session.line) {
        m_session.changedLine.reset();
        return;
    }
    if (m_session.changedLine != line) {
        m_session.changedLine = line;
        m_session.changedSince = now;
        return;
    }
    if (now - m_session.changedSince < kLineSettleTime)
        return;
    m_session.line = line;
    m_session.changedLine.reset();
    m_session.silenceReported = false;
    reportLine(*line);
}

void SimulatedUnit::Impl::configure(Clock::time_point now) {
    m_session.configured = true;
    m_session.changedLine.reset();
    if (const auto line = m_port.lineSettings()) {
        m_session.line = line;
        reportLine(*line);
    }
    if (m_options.announceMode == AnnounceMode::AfterDelay &&
        (m_options.announceEachOpening || !m_announcedEver))
        m_session.announceAt = now + m_options.announceDelay;
}

void SimulatedUnit::Impl::reportLine(const LineSettings &line) {
    setPacing(line);
    {
        std::lock_guard lock(m_mutex);
        m_observations.lineSettings = line;
    }
    TranscriptEntry entry = event(MessageKind::Line);
    entry.line = line;
    entry.ok = isLoaderLine(line);
    record(entry);
    log("line: " + describe(line) + (isLoaderLine(line) ? "" : " (not the loader's line)"));
}

void SimulatedUnit::Impl::handleStatus(std::uint8_t status, Clock::time_point now) {
    const bool input = PseudoTerminal::isPurgeOfInput(status);
    const bool output = PseudoTerminal::isPurgeOfOutput(status);
    if (!input && !output)
        return; // flow-control news: the line settings are looked at anyway
    if (input && !output) {
        recordHeldInputPurge();
        m_session.heldInputPurgeAt = now;
        m_session.inputPurgeLast = true;
        return;
    }
    // An output purge right after an input purge is the second half of a purge of both.
    const bool both = input || m_session.inputPurgeLast;
    m_session.heldInputPurgeAt.reset();
    m_session.inputPurgeLast = false;
    record(event(MessageKind::Purge, both ? "both" : "output"));
    // What the loader had not sent yet is gone: a message begun stays unfinished.
    std::vector<Request> requests;
    m_parser.reset(requests);
    handleRequests(requests, now);
    if (both)
        handleFullPurge(now);
}

void SimulatedUnit::Impl::recordHeldInputPurge() {
    if (!m_session.heldInputPurgeAt)
        return;
    m_session.heldInputPurgeAt.reset();
    record(event(MessageKind::Purge, "input"));
}

void SimulatedUnit::Impl::handleFullPurge(Clock::time_point now) {
    // The loader purges both queues right after opening the port, and before the boot-mode
    // reply; so the first purge of an opening means the line is set up. A later one is only a
    // purge: every opening is reported.
    if (m_session.sawOpeningPurge)
        return;
    m_session.sawOpeningPurge = true;
    if (m_session.announced) {
        // Configured by waiting, and announced too early: the purge threw it away.
        m_session.announced = false;
        m_announcedEver = false;
    }
    configure(now);
}

} // namespace unitsim
