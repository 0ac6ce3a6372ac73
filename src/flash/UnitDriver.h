#pragma once

#include "flash/FileAttempts.h"
#include "flash/RunStop.h"
#include "flash/UnitEvent.h"
#include "flash/UnitPlan.h"
#include "loader/ConnectionEvents.h"
#include "loader/ConnectionHost.h"
#include "loader/SharedValues.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace flash {

// Plays the user of one unit's connection, on that unit's thread: answers for the settings,
// presses Send all once the unit is in boot mode and Reboot once its files are written,
// starts a file again after a wrong checksum while retries are left, ends the connection
// when all is done, and fails the unit when it stays silent too long, its port is lost or the
// program is asked to stop. Turns the connection's events into UnitEvents.
//
// On a station, the connection may end before any unit was there (the port went away, or
// only bytes that were no announcement came); the station then listens afresh.
class UnitDriver final : public loader::ConnectionHost, public loader::ConnectionEvents {
public:
    using EventSink = std::function<void(const UnitEvent &)>;
    using Clock = std::chrono::steady_clock;

    UnitDriver(const UnitPlan &plan, loader::SharedValues &shared, const RunStop &stop,
               EventSink sink);

    // The port's device went away: the unit fails (on a station: unless none was there).
    void portLost(const std::string &reason);
    // After the connection has ended: the unit's last event, and how it ended.
    UnitOutcome finish();

    // loader::ConnectionHost
    int linkTypeIndex() const override { return m_plan.linkIndex; }
    std::string firmwarePath(const loader::FirmwareKind &kind) const override;
    void processEvents(std::uint32_t maxWaitMs) override;

    // loader::ConnectionEvents
    void connectionStarted() override;
    void openingFailed(std::int32_t attempts, const std::string &reason) override;
    void openingEnded(bool opened) override;
    void passStarted(std::int32_t state, std::uint32_t totalReceived) override;
    void bootModeAnswered() override;
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override;
    void blockSent(std::uint64_t position) override;
    void blockAcknowledged(std::uint64_t position, std::int64_t bytesPerSecond) override;
    void fileEnded(const std::string &path, loader::FileOutcome outcome,
                   const std::string &detail) override;
    void rebootRequested() override;

private:
    void supervise();
    void pressButtons();
    void fail(std::string reason);
    std::string silenceReason() const;
    std::string currentFileName() const;
    void heardFrom() { m_lastSignOfLife = Clock::now(); }
    bool awaitingUnit() const { return m_plan.station && !m_bootModeAnswered; }
    void superviseAwaitedUnit();
    UnitEvent event(UnitEvent::Kind kind) const;
    int givenFileCount() const;

    const UnitPlan &m_plan;
    loader::SharedValues &m_shared;
    const RunStop &m_stop;
    EventSink m_sink;
    // Ends an event pass's wait; only its expiry matters.
    QTimer m_wakeUp;

    Clock::time_point m_lastSignOfLife = Clock::now();
    Clock::time_point m_unitBegan = Clock::now(); // its announcement, on a station
    // On a station before the announcement: since when bytes have come that were none yet.
    std::optional<Clock::time_point> m_bytesAwaitingAnnouncementSince;
    bool m_noUnit = false; // on a station: the connection ends before any unit was there
    std::string m_lastOpenError;
    bool m_opened = false;
    bool m_bootModeAnswered = false;
    bool m_sendAllPressed = false;
    bool m_rebootSent = false;
    bool m_interrupted = false;
    std::optional<std::string> m_failure; // the unit's own failure: it stops
    std::int32_t m_state = 0;
    std::uint32_t m_received = 0;

    // The file in hand.
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_acknowledged = 0;
    std::int64_t m_rate = 0;

    int m_filesWritten = 0;
    std::string m_firstFileFailure;
    FileAttempts m_attempts;
    std::optional<std::size_t> m_startAgain; // the file (index in kFirmwareKinds) to start again
    std::array<FileResult, 4> m_fileResults;
};

} // namespace flash
