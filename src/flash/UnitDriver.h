#pragma once

#include "flash/RunStop.h"
#include "flash/UnitEvent.h"
#include "flash/UnitPlan.h"
#include "loader/ConnectionEvents.h"
#include "loader/ConnectionRequests.h"
#include "session/ScriptedOperator.h"
#include "session/SessionRecord.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace flash {

// Supervises one unit's connection on that unit's thread: fails the unit when it stays
// silent too long, its port is lost or the program is asked to stop, lets the operator act
// otherwise, and turns the connection's events into UnitEvents.
//
// On a station, the connection may end before any unit was there (the port went away, or
// only bytes that were no announcement came); the station then listens afresh.
class UnitDriver final : public loader::ConnectionEvents {
public:
    using EventSink = std::function<void(const UnitEvent &)>;
    using Clock = std::chrono::steady_clock;

    // Listens after `record` and `unitOperator` have.
    UnitDriver(const UnitPlan &plan, const session::SessionRecord &record,
               session::ScriptedOperator &unitOperator, loader::ConnectionRequests &requests,
               const RunStop &stop, EventSink sink);

    // After every event pass.
    void supervise();
    // The port's device went away: the unit fails (on a station: unless none was there).
    void portLost(const std::string &reason);
    // After the connection has ended: the unit's last event, and how it ended.
    UnitOutcome finish();

    void connectionStarted() override;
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
    void fail(std::string reason);
    std::string silenceReason() const;
    std::string currentFileName() const;
    void heardFrom() { m_lastSignOfLife = Clock::now(); }
    bool awaitingUnit() const { return m_plan.productionStation && !m_record.reachedBootMode(); }
    void superviseAwaitedUnit();
    UnitEvent event(UnitEvent::Kind kind) const;
    int givenFileCount() const;

    const UnitPlan &m_plan;
    const session::SessionRecord &m_record;
    session::ScriptedOperator &m_operator;
    loader::ConnectionRequests &m_requests;
    const RunStop &m_stop;
    EventSink m_sink;

    Clock::time_point m_lastSignOfLife = Clock::now();
    Clock::time_point m_unitBegan = Clock::now(); // its announcement, on a station
    // On a station before the announcement: since when bytes have come that were none yet.
    std::optional<Clock::time_point> m_bytesAwaitingAnnouncementSince;
    bool m_noUnit = false; // on a station: the connection ends before any unit was there
    bool m_interrupted = false;
    bool m_sendAllSeen = false;
    std::optional<std::string> m_failure; // the unit's own failure: it stops
    // What the last pass began with, to tell a pass that brought news.
    std::int32_t m_state = 0;
    std::uint32_t m_received = 0;
    std::string m_firstFileFailure;
};

} // namespace flash
