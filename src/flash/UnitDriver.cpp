/*
 * Implements the supervisor for one unit's loader connection. It takes the connection's events,
 * refreshes a last-sign-of-life time on most of them, and turns them into UnitEvents for the sink.
 * supervise() runs after every event pass: it records a stop request, a silence longer than the
 * plan allows, or (on a station still awaiting its announcement) unannounced bytes left too long;
 * it lets the scripted operator act while nothing has failed, and asks for a disconnect once the
 * unit failed or no unit was there. Only the first failure reason is kept. finish() reads the
 * session record after the connection has ended and builds the UnitOutcome and the unit's last
 * Done or Failed event.
 */
#include "flash/UnitDriver.h"

#include "flash/FlashOptions.h"
#include "loader/FirmwareKinds.h"
#include "loader/LoaderStates.h"

#include <QString>

#include <algorithm>

namespace flash {

namespace {

// Formats with up to 6 significant digits and no trailing zeros: 60000 ms gives "60 s", 1500 ms
// gives "1.5 s".
std::string secondsText(std::chrono::milliseconds duration) {
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    return QString::number(seconds, 'g', 6).toStdString() + " s";
}

} // namespace

UnitDriver::UnitDriver(const UnitPlan &plan, const session::SessionRecord &record,
                       session::ScriptedOperator &unitOperator,
                       loader::ConnectionRequests &requests, const RunStop &stop, EventSink sink)
    : m_plan(plan), m_record(record), m_operator(unitOperator), m_requests(requests), m_stop(stop),
      m_sink(std::move(sink)) {}

void UnitDriver::supervise() {
    // m_interrupted makes the stop register once; fail() still keeps any earlier reason in place
    // of "interrupted".
    if (m_stop.requested() && !m_interrupted) {
        m_interrupted = true;
        fail("interrupted");
    }
    // While a station waits for the announcement, silence is never a failure; otherwise a silence
    // longer than longestSilence since the last heardFrom() fails with a reason naming the stage
    // reached.
    if (awaitingUnit())
        superviseAwaitedUnit();
    else if (!m_failure && Clock::now() - m_lastSignOfLife > m_plan.longestSilence)
        fail(silenceReason());
    if (!m_failure && !m_noUnit) {
        m_operator.act();
        // The first send-all press restarts the silence clock, so time spent before the operator
        // pressed it does not count.
        if (m_operator.sendAllPressed() && !m_sendAllSeen) {
            m_sendAllSeen = true;
            heardFrom(); // the time of silence starts with the first request
        }
    }
    // Asked again on every pass while the unit has failed or no unit was there, not only once.
    if (m_failure || m_noUnit)
        m_requests.requestDisconnect();
}

void UnitDriver::superviseAwaitedUnit() {
    // The next unit may take minutes: no limit. But bytes that were no announcement (a
    // rebooted unit's chatter, noise) leave the connection deaf to a later one, so when the
    // longest silence has passed since such bytes came without an announcement, the station
    // listens afresh.
    if (m_record.received() == 0)
        return;
    if (!m_bytesAwaitingAnnouncementSince)
        m_bytesAwaitingAnnouncementSince = Clock::now();
    // Example: with longestSilence 60 s and stray bytes first seen at 10 s, m_noUnit is set on the
    // first pass after 70 s, even if more bytes came in between.
    if (Clock::now() - *m_bytesAwaitingAnnouncementSince > m_plan.longestSilence)
        m_noUnit = true;
}

// First reason wins: an interruption followed by a silence still reports "interrupted".
void UnitDriver::fail(std::string reason) {
    if (!m_failure)
        m_failure = std::move(reason);
}

std::string UnitDriver::silenceReason() const {
    const std::string within = " within " + secondsText(m_plan.longestSilence);
    if (!m_record.opened())
        return "the port did not open" + within +
               (m_record.lastOpenError().empty() ? std::string() : ": " + m_record.lastOpenError());
    if (!m_record.reachedBootMode() || m_record.state() == loader::states::kAwaitBootAnnouncement)
        return "no boot announcement" + within +
               " (restart the unit into its boot mode once the program asks for it)";
    using loader::states::FileStep;
    const auto fileState = loader::states::fileStateOf(m_record.state());
    if (fileState && fileState->step == FileStep::AwaitFileEcho)
        return "no answer to the start of " + currentFileName() + within;
    if (fileState && fileState->step == FileStep::AwaitBlockAck)
        return "no acknowledgement of " + currentFileName() + " after byte " +
               std::to_string(m_record.acknowledged()) + within;
    return "the unit stayed silent" + within;
}

// Falls back to "the file" when the requests hold no file in hand.
std::string UnitDriver::currentFileName() const {
    const loader::FirmwareKind *kind = m_requests.fileInHand();
    return kind != nullptr ? kind->fileName : "the file";
}

// An empty path in the plan is a file not given; only non-empty ones count.
int UnitDriver::givenFileCount() const {
    return static_cast<int>(std::count_if(m_plan.files.begin(), m_plan.files.end(),
                                          [](const QString &path) { return !path.isEmpty(); }));
}

// Fills only station, port and kind; sequence keeps its default here and is set by the sink the
// job passes in.
UnitEvent UnitDriver::event(UnitEvent::Kind kind) const {
    UnitEvent made;
    made.station = m_plan.station;
    made.port = m_plan.port.toStdString();
    made.kind = kind;
    return made;
}

// On a station before the announcement, a lost port only ends this connection without failing; in
// every case a disconnect is requested.
void UnitDriver::portLost(const std::string &reason) {
    if (awaitingUnit())
        m_noUnit = true; // an adapter that travels with the units: the next one brings it back
    else
        fail("the port was lost: " + reason);
    m_requests.requestDisconnect();
}

void UnitDriver::connectionStarted() {
    heardFrom();
}

// A failed open is no sign of life, so the silence clock keeps running from connectionStarted()
// and silenceReason() then reports that the port did not open.
void UnitDriver::openingEnded(bool opened) {
    if (!opened)
        return;
    heardFrom();
    m_sink(event(UnitEvent::Kind::Connected));
}

// A pass counts as a sign of life only when the state or the received total changed since the
// previous pass; passes that bring nothing new let the silence grow.
void UnitDriver::passStarted(std::int32_t state, std::uint32_t totalReceived) {
    if (state != m_state || totalReceived != m_received)
        heardFrom();
    m_state = state;
    m_received = totalReceived;
}

void UnitDriver::bootModeAnswered() {
    heardFrom();
    // On a station, the unit's duration starts at its answered announcement; elsewhere m_unitBegan
    // keeps the driver's construction time.
    if (m_plan.productionStation)
        m_unitBegan = m_lastSignOfLife;
    m_sink(event(UnitEvent::Kind::BootMode));
}

void UnitDriver::fileStarted(const std::string &, std::uint8_t, std::uint64_t sizeBytes) {
    heardFrom();
    UnitEvent started = event(UnitEvent::Kind::FileStarted);
    started.file = currentFileName();
    started.sizeBytes = sizeBytes;
    // attempts comes from the record's start count of its file in hand; it stays 0 when the record
    // has none.
    if (const loader::FirmwareKind *kind = m_record.fileInHand())
        started.attempts = m_record.file(*kind).starts;
    m_sink(started);
}

void UnitDriver::blockSent(std::uint64_t) {
    heardFrom();
}

void UnitDriver::blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) {
    heardFrom();
    if (!m_plan.reportProgress)
        return;
    UnitEvent progress = event(UnitEvent::Kind::Progress);
    progress.file = currentFileName();
    progress.bytes = position;
    progress.sizeBytes = m_record.fileSize();
    progress.rate = bytesPerSecond;
    m_sink(progress);
}

void UnitDriver::fileEnded(const std::string &path, loader::FileOutcome outcome,
                           const std::string &detail) {
    // Nothing is reported and the silence clock is not refreshed.
    if (path.empty())
        return; // a file that was not given: passed over
    heardFrom();
    const bool written = outcome == loader::FileOutcome::Written;
    // For a file not written, the operator's startingAgain() decides between FileRetry and
    // FileFailed.
    const bool again = m_operator.startingAgain();
    const auto fileState = loader::states::fileStateOf(m_record.state());
    const int attempts = fileState ? m_record.file(*fileState->kind).starts : 0;
    UnitEvent ended =
        event(written ? UnitEvent::Kind::FileWritten
                      : (again ? UnitEvent::Kind::FileRetry : UnitEvent::Kind::FileFailed));
    ended.file = currentFileName();
    // A file not written reports the bytes acknowledged before it ended.
    ended.bytes = written ? m_record.fileSize() : m_record.acknowledged();
    ended.sizeBytes = m_record.fileSize();
    ended.rate = m_record.rate();
    ended.reason = written ? std::string() : loader::fileReason(outcome, detail);
    // A retry reports the attempt about to start: after 1 start, FileRetry carries attempts 2.
    ended.attempts = again ? attempts + 1 : attempts;
    // Only the first final file failure is kept for finish()'s reason; retries never set it.
    if (!written && !again && m_firstFileFailure.empty())
        m_firstFileFailure = ended.file + ": " + ended.reason;
    m_sink(ended);
}

void UnitDriver::rebootRequested() {
    m_sink(event(UnitEvent::Kind::Rebooted));
}

UnitOutcome UnitDriver::finish() {
    UnitOutcome outcome;
    // No Done or Failed event is sent for a station connection that no unit answered.
    if (m_plan.productionStation && !m_record.reachedBootMode()) {
        outcome.counted = false; // no unit was there: nothing to report
        return outcome;
    }
    outcome.interrupted = m_interrupted;
    // Files with zero starts stay NotSent in outcome.files; each slot is chosen by
    // flashingIndexOf().
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds) {
        const session::SessionRecord::FileRecord &file = m_record.file(kind);
        if (file.starts == 0)
            continue; // not sent
        // A file cut off midway, or started again and cut off, failed.
        const bool written = file.ended == loader::FileOutcome::Written;
        outcome.files[loader::flashingIndexOf(kind)] = {
            written ? FileResult::State::Written : FileResult::State::Failed, file.starts};
    }
    outcome.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_unitBegan);
    const int given = givenFileCount();
    const int written = m_record.filesWritten();
    if (m_failure) {
        outcome.reason = *m_failure;
    } else if (written < given) {
        outcome.reason = std::to_string(given - written) + " of " + std::to_string(given) +
                         " files failed; first " + m_firstFileFailure;
    } else if (m_plan.reboot && !m_record.rebootSent()) {
        outcome.reason = "the reboot request was not sent";
    } else {
        outcome.done = true;
    }
    // Every counted unit ends with exactly one of these, its reason empty when done.
    UnitEvent last = event(outcome.done ? UnitEvent::Kind::Done : UnitEvent::Kind::Failed);
    last.reason = outcome.reason;
    m_sink(last);
    return outcome;
}

} // namespace flash
