#pragma once

// The inside of SimulatedUnit: one thread that owns the port and plays the unit. Its rules
// are spread by concept over these files:
//   UnitLifeCycle.cpp  starting, stopping, the thread's loop, commands from other threads
//   UnitOtherSide.cpp  what the unit sees of the program on the port's other side: openings,
//                      closings, purges, line settings
//   UnitLinePace.cpp   when bytes pass the line in each direction, and when the thread wakes
//   UnitReplies.cpp    requests, replies, the announcement, faults on demand, vanishing
//   UnitRecords.cpp    the transcript, the observations callers see, the log
#include "LinePacer.h"
#include "OutputFolder.h"
#include "PortLink.h"
#include "PseudoTerminal.h"
#include "ReplyPlanner.h"
#include "RequestParser.h"
#include "WakePipe.h"
#include "unit-sim/SimulatedUnit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace unitsim {

using Clock = std::chrono::steady_clock;

// A program that opens the port without purging it counts as having configured the line
// this long after opening; a change of the line counts once it has lasted this long (so
// that the settings restored just before a close are not taken for the loader's).
constexpr auto kLineSettleTime = std::chrono::milliseconds(100);
// A purge of both queues can reach the unit as a purge of the input and then one of the
// output; an input purge is held this long to see whether the output purge follows.
constexpr auto kPurgePairWindow = std::chrono::milliseconds(20);
constexpr std::size_t kReadBufferBytes = 4096;
constexpr int kReadsPerPass = 8;

// What a command from another thread came to.
struct CommandResult {
    bool ok = false;
    std::string path;
    std::string error;
};

struct Command {
    enum class Kind { Announce, Vanish, ComeBack };
    Kind kind = Kind::Announce;
    std::shared_ptr<std::promise<CommandResult>> done; // empty when nobody waits
};

struct OutgoingMessage {
    Clock::time_point notBefore;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    TranscriptEntry entry; // recorded when the first byte is about to leave
    bool recorded = false;
};

// One opening of the port by the loader.
struct Session {
    bool open = false;
    Clock::time_point openedAt;
    bool configured = false;
    bool sawOpeningPurge = false;
    std::optional<Clock::time_point> heldInputPurgeAt; // not yet recorded
    bool inputPurgeLast = false; // the latest thing from the loader was an input purge
    std::optional<Clock::time_point> announceAt;
    bool announceDue = false;
    bool announced = false;
    bool silenceReported = false;
    std::optional<LineSettings> line; // as reported
    std::optional<LineSettings> changedLine;
    Clock::time_point changedSince;
};

class SimulatedUnit::Impl {
public:
    explicit Impl(UnitOptions options)
        : m_options(std::move(options)), m_planner(m_options.faults, m_options.randomSeed) {}

    ~Impl() { stop(); }

    bool start(std::string &error);
    void stop();

    void announceNow() { post(Command::Kind::Announce, false); }
    bool vanish() { return post(Command::Kind::Vanish, true).ok; }
    bool comeBack(std::string &path, std::string &error) {
        CommandResult result = post(Command::Kind::ComeBack, true);
        path = result.path;
        error = result.error;
        return result.ok;
    }

    Observations observations() const {
        std::lock_guard lock(m_mutex);
        return m_observations;
    }

    bool waitUntil(const std::function<bool(const Observations &)> &condition,
                   Duration timeout) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return condition(m_observations); });
    }

    std::string portPath() const {
        std::lock_guard lock(m_mutex);
        return m_observations.portPath;
    }

    std::vector<std::uint8_t> image(std::uint8_t command) const {
        std::lock_guard lock(m_mutex);
        auto it = m_observations.images.find(command);
        return it == m_observations.images.end() ? std::vector<std::uint8_t>{} : it->second;
    }

    std::vector<TranscriptEntry> transcript() const {
        std::lock_guard lock(m_mutex);
        return m_observations.transcript;
    }

private:
    // UnitLifeCycle.cpp
    void run();
    CommandResult post(Command::Kind kind, bool wait);
    void runCommands();
    CommandResult perform(Command::Kind kind);

    // UnitOtherSide.cpp
    // How much of the input to read when the port closes.
    enum class Drain {
        All,       // everything left: the loader wrote it before closing
        UntilPurge // up to a purge: after it comes the next opening's
    };
    void watchPeer(Clock::time_point now);
    void onPeerOpened(Clock::time_point now);
    void onPeerClosed(Clock::time_point now, Drain drain);
    void drainInput(Clock::time_point now, Drain drain);
    void refreshLine(Clock::time_point now);
    void configure(Clock::time_point now);
    void reportLine(const LineSettings &line);
    void handleStatus(std::uint8_t status, Clock::time_point now);
    void recordHeldInputPurge();
    void handleFullPurge(Clock::time_point now);

    // UnitLinePace.cpp
    void waitForWork(Clock::time_point now);
    Clock::time_point nextDeadline(Clock::time_point now) const;
    void setPacing(const LineSettings &line);
    void readInput(Clock::time_point now);
    Clock::time_point inputBurstStart(std::optional<Clock::time_point> &noticedAt) const;
    void writeOutput(Clock::time_point now);

    // UnitReplies.cpp
    void takeData(std::span<const std::uint8_t> data, Clock::time_point now);
    void handleRequests(std::vector<Request> &requests, Clock::time_point now);
    void handleRequest(const Request &request, Clock::time_point now);
    bool isSilent() const;
    void reportSilence(const std::string &what);
    void announceIfDue(Clock::time_point now);
    void send(MessageKind kind, std::vector<std::uint8_t> bytes, Clock::time_point notBefore,
              TranscriptEntry entry);
    void dropOutgoing();
    void vanishNow(const std::string &why, const std::string &fault);
    bool comeBackNow(std::string &error);

    // UnitRecords.cpp
    void recordRequest(const Request &request, const Reaction &reaction);
    void recordSent(const TranscriptEntry &entry);
    TranscriptEntry event(MessageKind kind, std::string text = {}) const;
    void record(TranscriptEntry entry);
    void outputFailed(const std::string &error);
    void fail(const std::string &what);
    void log(const std::string &line) const;

    UnitOptions m_options;

    // Used by the unit's thread only (and by start() before the thread runs).
    PseudoTerminal m_port;
    PortLink m_link;
    OutputFolder m_output;
    Clock::time_point m_startTime = Clock::now();
    bool m_vanishing = false;
    std::optional<Clock::time_point> m_comeBackAt;

    // The other side.
    Session m_session;
    std::optional<std::uint8_t> m_statusOfNextOpening;

    // The line's pace.
    LinePacer m_inputPacer;
    LinePacer m_outputPacer;
    bool m_outputBlocked = false;
    std::optional<Clock::time_point> m_inputPacedUntil;
    // When the last wait ended on input from the loader: the bytes were there by then.
    std::optional<Clock::time_point> m_inputNoticedAt;
    bool m_lastWaitImmediate = false;
    std::optional<Clock::time_point> m_outputPacedUntil;

    // Requests and replies.
    RequestParser m_parser;
    ReplyPlanner m_planner;
    std::deque<OutgoingMessage> m_outgoing;
    bool m_announcedEver = false;
    bool m_announceRequested = false;

    // Shared with the callers' threads.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Observations m_observations;
    std::uint64_t m_nextSeq = 1;

    std::mutex m_commandMutex;
    std::deque<Command> m_commands;
    WakePipe m_wake;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    bool m_started = false;
    std::thread m_thread;
};

} // namespace unitsim
