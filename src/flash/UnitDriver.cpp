#include "flash/UnitDriver.h"

#include "flash/FlashOptions.h"
#include "loader/FirmwareKinds.h"
#include "loader/LoaderStates.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cmath>

namespace flash {

namespace {

std::string secondsText(std::chrono::milliseconds duration) {
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    return QString::number(seconds, 'g', 6).toStdString() + " s";
}

// Where the file whose start carries `command` stands in the writing order.
std::optional<std::size_t> kindOfCommand(std::uint8_t command) {
    const loader::FirmwareKind *kind = loader::firmwareKindOfCommand(command);
    if (kind == nullptr)
        return std::nullopt;
    return loader::flashingIndexOf(*kind);
}

} // namespace

UnitDriver::UnitDriver(const UnitPlan &plan, loader::SharedValues &shared, const RunStop &stop,
                       EventSink sink)
    : m_plan(plan), m_shared(shared), m_stop(stop), m_sink(std::move(sink)),
      m_attempts(plan.retries) {
    m_wakeUp.setSingleShot(true);
    m_wakeUp.setTimerType(Qt::PreciseTimer);
}

std::string UnitDriver::firmwarePath(const loader::FirmwareKind &kind) const {
    return pathOf(m_plan.files, kind).toStdString();
}

void UnitDriver::processEvents(std::uint32_t maxWaitMs) {
    if (maxWaitMs == kNoWait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        m_wakeUp.start(static_cast<int>(std::min<std::uint32_t>(maxWaitMs, 60'000)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        m_wakeUp.stop();
    }
    supervise();
}

void UnitDriver::supervise() {
    if (m_stop.requested() && !m_interrupted) {
        m_interrupted = true;
        fail("interrupted");
    }
    if (awaitingUnit())
        superviseAwaitedUnit();
    else if (!m_failure && Clock::now() - m_lastSignOfLife > m_plan.longestSilence)
        fail(silenceReason());
    if (!m_failure && m_startAgain) {
        // Like pressing that file's button again: a new file start, then every block.
        m_shared.requestFileStart(loader::kFirmwareKinds[*m_startAgain]);
        m_startAgain.reset();
    }
    if (!m_failure && !m_noUnit)
        pressButtons();
    if (m_failure || m_noUnit)
        m_shared.requestDisconnect();
}

void UnitDriver::superviseAwaitedUnit() {
    // The next unit may take minutes: no limit. But bytes that were no announcement (a
    // rebooted unit's chatter, noise) leave the connection deaf to a later one, so when the
    // longest silence has passed since such bytes came without an announcement, the station
    // listens afresh.
    if (m_received == 0)
        return;
    if (!m_bytesAwaitingAnnouncementSince)
        m_bytesAwaitingAnnouncementSince = Clock::now();
    if (Clock::now() - *m_bytesAwaitingAnnouncementSince > m_plan.longestSilence)
        m_noUnit = true;
}

void UnitDriver::pressButtons() {
    if (m_bootModeAnswered && !m_sendAllPressed && m_shared.isReady()) {
        m_sendAllPressed = true;
        m_shared.requestSendAll();
        heardFrom(); // the time of silence starts with the first request
        return;
    }
    if (!m_sendAllPressed || !m_shared.isIdle())
        return;
    // A unit with a file that failed stays in boot mode, ready for another try.
    const bool allWritten = m_filesWritten == givenFileCount();
    if (m_plan.reboot && allWritten && !m_rebootSent) {
        m_shared.requestReboot();
        return;
    }
    m_shared.requestDisconnect();
}

void UnitDriver::fail(std::string reason) {
    if (!m_failure)
        m_failure = std::move(reason);
}

std::string UnitDriver::silenceReason() const {
    const std::string within = " within " + secondsText(m_plan.longestSilence);
    if (!m_opened)
        return "the port did not open" + within +
               (m_lastOpenError.empty() ? std::string() : ": " + m_lastOpenError);
    if (!m_bootModeAnswered || m_state == loader::states::kAwaitBootAnnouncement)
        return "no boot announcement" + within +
               " (restart the unit into its boot mode once the program asks for it)";
    using loader::states::FileStep;
    const auto fileState = loader::states::fileStateOf(m_state);
    if (fileState && fileState->step == FileStep::AwaitFileEcho)
        return "no answer to the start of " + currentFileName() + within;
    if (fileState && fileState->step == FileStep::AwaitBlockAck)
        return "no acknowledgement of " + currentFileName() + " after byte " +
               std::to_string(m_acknowledged) + within;
    return "the unit stayed silent" + within;
}

std::string UnitDriver::currentFileName() const {
    const loader::FirmwareKind *kind = m_shared.fileInHand();
    return kind != nullptr ? kind->fileName : "the file";
}

int UnitDriver::givenFileCount() const {
    return static_cast<int>(std::count_if(m_plan.files.begin(), m_plan.files.end(),
                                          [](const QString &path) { return !path.isEmpty(); }));
}

UnitEvent UnitDriver::event(UnitEvent::Kind kind) const {
    UnitEvent made;
    made.unit = m_plan.unit;
    made.port = m_plan.port.toStdString();
    made.kind = kind;
    return made;
}

void UnitDriver::portLost(const std::string &reason) {
    if (awaitingUnit())
        m_noUnit = true; // an adapter that travels with the units: the next one brings it back
    else
        fail("the port was lost: " + reason);
    m_shared.requestDisconnect();
}

void UnitDriver::connectionStarted() {
    heardFrom();
}

void UnitDriver::openingFailed(std::int32_t, const std::string &reason) {
    m_lastOpenError = reason;
}

void UnitDriver::openingEnded(bool opened) {
    if (!opened)
        return;
    m_opened = true;
    heardFrom();
    m_sink(event(UnitEvent::Kind::Connected));
}

void UnitDriver::passStarted(std::int32_t state, std::uint32_t totalReceived) {
    if (state != m_state || totalReceived != m_received)
        heardFrom();
    m_state = state;
    m_received = totalReceived;
}

void UnitDriver::bootModeAnswered() {
    m_bootModeAnswered = true;
    heardFrom();
    if (m_plan.station)
        m_unitBegan = m_lastSignOfLife;
    m_sink(event(UnitEvent::Kind::BootMode));
}

void UnitDriver::fileStarted(const std::string &, std::uint8_t command, std::uint64_t sizeBytes) {
    const auto kind = kindOfCommand(command);
    if (kind)
        m_attempts.started(*kind);
    m_fileSize = sizeBytes;
    m_acknowledged = 0;
    m_rate = 0;
    heardFrom();
    UnitEvent started = event(UnitEvent::Kind::FileStarted);
    started.file = currentFileName();
    started.sizeBytes = sizeBytes;
    started.attempts = kind ? m_attempts.attempts(*kind) : 0;
    m_sink(started);
}

void UnitDriver::blockSent(std::uint64_t) {
    heardFrom();
}

void UnitDriver::blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) {
    m_acknowledged = position;
    m_rate = bytesPerSecond;
    heardFrom();
    if (!m_plan.reportProgress)
        return;
    UnitEvent progress = event(UnitEvent::Kind::Progress);
    progress.file = currentFileName();
    progress.bytes = position;
    progress.sizeBytes = m_fileSize;
    progress.rate = bytesPerSecond;
    m_sink(progress);
}

void UnitDriver::fileEnded(const std::string &path, loader::FileOutcome outcome,
                           const std::string &detail) {
    if (path.empty())
        return; // a file that was not given: passed over
    heardFrom();
    const bool written = outcome == loader::FileOutcome::Written;
    const auto kind = kindOfCommand(m_shared.FileCommand);
    const int attempts = kind ? m_attempts.attempts(*kind) : 0;
    const bool again = !written && kind && m_attempts.startAgain(*kind, outcome);
    UnitEvent ended =
        event(written ? UnitEvent::Kind::FileWritten
                      : (again ? UnitEvent::Kind::FileRetry : UnitEvent::Kind::FileFailed));
    ended.file = currentFileName();
    ended.bytes = written ? m_fileSize : m_acknowledged;
    ended.sizeBytes = m_fileSize;
    ended.rate = m_rate;
    ended.reason = written ? std::string() : loader::fileReason(outcome, detail);
    ended.attempts = again ? attempts + 1 : attempts;
    if (kind && !again)
        m_fileResults[*kind] = {written ? FileResult::State::Written : FileResult::State::Failed,
                                attempts};
    if (again) {
        m_startAgain = kind;
    } else if (written) {
        ++m_filesWritten;
    } else if (m_firstFileFailure.empty()) {
        m_firstFileFailure = ended.file + ": " + ended.reason;
    }
    m_fileSize = m_acknowledged = 0;
    m_rate = 0;
    m_sink(ended);
}

void UnitDriver::rebootRequested() {
    m_rebootSent = true;
    m_sink(event(UnitEvent::Kind::Rebooted));
}

UnitOutcome UnitDriver::finish() {
    UnitOutcome outcome;
    if (m_plan.station && !m_bootModeAnswered) {
        outcome.counted = false; // no unit was there: nothing to report
        return outcome;
    }
    outcome.interrupted = m_interrupted;
    outcome.files = m_fileResults;
    for (std::size_t kind = 0; kind < outcome.files.size(); ++kind) {
        FileResult &file = outcome.files[kind];
        if (file.state == FileResult::State::NotSent && m_attempts.attempts(kind) > 0)
            file = {FileResult::State::Failed, m_attempts.attempts(kind)}; // cut off midway
    }
    outcome.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_unitBegan);
    const int given = givenFileCount();
    if (m_failure) {
        outcome.reason = *m_failure;
    } else if (m_filesWritten < given) {
        outcome.reason = std::to_string(given - m_filesWritten) + " of " + std::to_string(given) +
                         " files failed; first " + m_firstFileFailure;
    } else if (m_plan.reboot && !m_rebootSent) {
        outcome.reason = "the reboot request was not sent";
    } else {
        outcome.done = true;
    }
    UnitEvent last = event(outcome.done ? UnitEvent::Kind::Done : UnitEvent::Kind::Failed);
    last.reason = outcome.reason;
    m_sink(last);
    return outcome;
}

} // namespace flash
