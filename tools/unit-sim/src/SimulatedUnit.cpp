// The unit's thread: it owns the port (PeerSide), paces the bytes (Line), answers the
// requests (Replies) and writes down what happens (Records).
#include "unit-sim/SimulatedUnit.h"

#include "Records.h"

#include <atomic>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>

namespace unitsim {

namespace {

using namespace std::chrono_literals;

// A program that opens the port without purging it counts as having configured the line
// this long after opening; a change of the line counts once it has lasted this long (so
// that the settings restored just before a close are not taken for the loader's).
constexpr auto kLineSettleTime = 100ms;
constexpr auto kLongestWait = 50ms; // no wait lasts longer, whatever happens
constexpr auto kShortestWait = 20us;
// After a failed wait, so that a failure that lasts does not keep the processor busy.
constexpr auto kPauseAfterFailedWait = 5ms;
// A unit of a fault mix that vanished comes back this much later, as a plugged-in adapter.
constexpr auto kFaultComeBackAfter = 300ms;
constexpr int kNoiseBeforeAnnouncementBytes = 8;
constexpr int kReadsPerPass = 8;

// One opening of the port by the loader.
struct Session {
    bool open = false;
    Clock::time_point openedAt;
    bool configured = false;
    bool sawOpeningPurge = false;
    // An input purge not recorded yet: a purge of both queues can reach the unit in two
    // halves, input first, and the output half follows before anything else.
    bool inputPurgeHeld = false;
    std::optional<Clock::time_point> announceAt;
    bool announceDue = false;
    bool announced = false;
    bool silenceReported = false;
    bool silent = false;              // playing the fault of silence
    std::optional<LineSettings> line; // as reported
    std::optional<LineSettings> changedLine;
    Clock::time_point changedSince;
};

// How much of the input to read when the port closes.
enum class Drain {
    All,       // everything left: the loader wrote it before closing
    UntilPurge // up to a purge: after it comes the next opening's
};

} // namespace

struct SimulatedUnit::Impl {
    explicit Impl(UnitOptions options)
        : m_options(std::move(options)), m_records(m_options.log), m_planner(m_options.faults),
          m_faultDraw(m_options.faultMix.value_or(FaultMix{})) {}
    ~Impl() {
        stop();
        if (m_wakeFd >= 0) // made by a start() that failed
            ::close(m_wakeFd);
    }

    const UnitOptions m_options;
    Records m_records; // read by SimulatedUnit's members on any thread
    PeerSide m_port;
    bool m_announceRequested = false;

    // Under m_mutex, which the unit's thread holds but while it waits.
    std::recursive_mutex m_mutex;
    bool m_running = false;
    Line m_line;
    RequestParser m_parser;
    ReplyPlanner m_planner;
    FaultDraw m_faultDraw; // drawn from with a fault mix only
    Session m_session;
    std::optional<std::uint8_t> m_statusOfNextOpening;
    std::optional<Clock::time_point> m_comeBackAt;
    bool m_vanishing = false;
    bool m_announcedEver = false;
    bool m_lastWaitImmediate = false;

    int m_wakeFd = -1; // an eventfd: readable when the unit's thread is to look again
    std::atomic<bool> m_stopRequested{false};
    bool m_started = false;
    std::thread m_thread;

    bool start(std::string &error) {
        if (m_started)
            error = "the unit has been started before";
        else if (m_options.announcement.empty())
            error = "the announcement has no bytes";
        else if (m_wakeFd < 0 && (m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0)
            error = std::string("cannot make a wake-up event: ") + std::strerror(errno);
        else if ((!m_options.outputFolder.empty() &&
                  !m_records.openFolder(m_options.outputFolder, error)) ||
                 !m_port.open(error) ||
                 (!m_options.linkPath.empty() && !m_port.link(m_options.linkPath, error))) {
            m_port.close();
            m_records.closeFolder();
            return false;
        } else {
            const std::filesystem::path &link = m_options.linkPath;
            portMade("port " + m_port.path() +
                     (link.empty() ? "" : " (linked from " + link.string() + ")"));
            m_started = m_running = true;
            m_thread = std::thread(&Impl::run, this);
            return true;
        }
        return false;
    }

    void stop() {
        if (!m_thread.joinable())
            return;
        m_stopRequested = true;
        if (std::this_thread::get_id() == m_thread.get_id())
            return; // asked from a callback: the loop ends by itself
        act([] {});
        m_thread.join();
        ::close(std::exchange(m_wakeFd, -1)); // nobody wakes the thread any more
    }

    // Runs `action` on the unit between two passes of its thread (or within one, from a
    // callback) and wakes the thread to look again; false when the unit is not running.
    bool act(const std::function<void()> &action) {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
        action();
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
        return true;
    }

    void run() {
        // Paced bytes are only on time if the kernel wakes the unit on time: the default timer
        // slack of 50 µs would be added to every wait of the line.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        std::unique_lock lock(m_mutex);
        while (!m_stopRequested) {
            const Clock::time_point now = Clock::now();
            if (m_port.isOpen()) {
                watchPeer(now);
                for (auto step : {&Impl::refreshLine, &Impl::readInput, &Impl::announceIfDue})
                    if (m_session.open)
                        (this->*step)(now);
                if (m_session.open)
                    writeOutput(); // reading and parsing took time
            } else if (m_comeBackAt && now >= *m_comeBackAt) {
                std::string error;
                comeBackNow(error);
            }
            waitForWork(Clock::now(), lock);
        }
        dropOutgoing();
        m_port.close();
        m_port.unlink();
        m_records.endUnit();
        m_records.closeFolder();
        m_running = false;
    }

    void waitForWork(Clock::time_point now, std::unique_lock<std::recursive_mutex> &lock) {
        // poll passes over a descriptor of -1: the notifications' while the port is closed, the
        // port's while nobody has it open (it would report a hang-up at once).
        const bool watchPort = m_port.isOpen() && m_session.open;
        pollfd fds[] = {{m_wakeFd, POLLIN, 0},
                        {m_port.notifyFd(), POLLIN, 0},
                        {watchPort ? m_port.masterFd() : -1,
                         static_cast<short>((m_line.isInputHeld() ? 0 : POLLIN) |
                                            (m_line.isOutputBlocked() ? POLLOUT : 0)),
                         0}};
        Clock::time_point deadline =
            std::min(now + kLongestWait, m_comeBackAt.value_or(now + kLongestWait));
        if (watchPort) {
            if (!m_session.configured)
                deadline = std::min(deadline, m_session.openedAt + kLineSettleTime);
            if (m_session.changedLine)
                deadline = std::min(deadline, m_session.changedSince + kLineSettleTime);
            deadline = m_line.nextDeadline(
                now, std::min(deadline, m_session.announceAt.value_or(deadline)));
        }
        // Sleeps to the deadline itself: paced bytes leave when the thread wakes, a little
        // after. A deadline that has passed is taken at once, but only once in a row, so that
        // a deadline that does not go away cannot keep the processor busy.
        const bool immediate = deadline <= now && !m_lastWaitImmediate;
        m_lastWaitImmediate = immediate;
        const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
            immediate ? Clock::duration(0)
                      : std::max<Clock::duration>(deadline - now, kShortestWait));
        const timespec span{static_cast<time_t>(timeout.count() / 1'000'000'000),
                            static_cast<long>(timeout.count() % 1'000'000'000)};
        lock.unlock();
        const int ready = ::ppoll(fds, std::size(fds), &span, nullptr);
        const Clock::time_point woke = Clock::now();
        lock.lock();
        if (ready < 0 && errno != EINTR) {
            m_records.fail(std::string("waiting for the port failed: ") + std::strerror(errno));
            std::this_thread::sleep_for(kPauseAfterFailedWait);
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
        }
        // Not about this port when it was closed meanwhile.
        const short portEvents = watchPort && m_session.open ? fds[2].revents : 0;
        if (portEvents & POLLOUT)
            m_line.unblockOutput();
        m_line.noticeInput(portEvents & POLLIN ? std::optional(woke) : std::nullopt);
    }

    void watchPeer(Clock::time_point now) {
        const std::vector<PeerSide::Change> changes = m_port.peerChanges();
        for (std::size_t i = 0; i < changes.size() && m_port.isOpen(); ++i) {
            if (changes[i] == PeerSide::Change::Opened && !m_session.open) {
                m_session = Session{.open = true, .openedAt = now};
                const TranscriptEntry opened = m_records.record({.kind = MessageKind::Opened});
                m_records.log("the port has been opened (opening " +
                              std::to_string(*opened.number) + ")");
                // The purge of this opening, met while the closing before it was drained.
                if (const auto status = std::exchange(m_statusOfNextOpening, std::nullopt))
                    handleStatus(*status, now);
            } else if (changes[i] == PeerSide::Change::Closed && m_session.open) {
                // Opened again already: what follows a purge in the input is the new opening's.
                onPeerClosed(now, i + 1 < changes.size() ? Drain::UntilPurge : Drain::All);
            }
        }
    }

    void onPeerClosed(Clock::time_point now, Drain drain) {
        drainInput(now, drain);
        if (!m_port.isOpen())
            return; // vanished on a fault meanwhile
        recordHeldInputPurge();
        endMessage(now);
        dropOutgoing();
        m_records.record({.kind = MessageKind::Closed}, "the port has been closed");
        endSession();
    }

    void endSession() {
        m_session = Session{};
        m_line.rest();
    }

    void drainInput(Clock::time_point now, Drain drain) {
        // Bytes written just before a close are still there to be read.
        std::vector<std::uint8_t> buffer(PeerSide::kLargestRead);
        for (int round = 0; round < kReadsPerPass * 4 && m_port.isOpen(); ++round) {
            const PeerSide::Input input = m_port.read(buffer);
            if (input.result == PeerSide::Input::Result::Data) {
                takeData(std::span(buffer).first(input.dataBytes), now);
            } else if (input.result != PeerSide::Input::Result::Status) {
                break;
            } else if (drain == Drain::UntilPurge && (PeerSide::isPurgeOfInput(input.status) ||
                                                      PeerSide::isPurgeOfOutput(input.status))) {
                m_statusOfNextOpening = input.status; // the purge emptied what came before
                break;
            }
        }
    }

    void refreshLine(Clock::time_point now) {
        if (!m_session.configured) {
            if (now - m_session.openedAt >= kLineSettleTime)
                configure(now);
            return;
        }
        const std::optional<LineSettings> line = m_port.lineSettings();
        if (!line || line == m_session.line) {
            m_session.changedLine.reset();
        } else if (m_session.changedLine != line) {
            m_session.changedLine = line;
            m_session.changedSince = now;
        } else if (now - m_session.changedSince >= kLineSettleTime) {
            m_session.line = line;
            m_session.changedLine.reset();
            m_session.silenceReported = false;
            reportLine(*line);
        }
    }

    void configure(Clock::time_point now) {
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

    void reportLine(const LineSettings &line) {
        m_line.setBaudRate(m_options.pace ? line.baudRate : 0);
        const bool loaders = isLoaderLine(line);
        m_records.record({.kind = MessageKind::Line, .ok = loaders, .line = line},
                         "line: " + describe(line) + (loaders ? "" : " (not the loader's line)"));
    }

    void handleStatus(std::uint8_t status, Clock::time_point now) {
        const bool input = PeerSide::isPurgeOfInput(status);
        if (!PeerSide::isPurgeOfOutput(status)) {
            if (input) { // the output half of a purge of both may follow
                recordHeldInputPurge();
                m_session.inputPurgeHeld = true;
            }
            return; // flow-control news: the line settings are looked at anyway
        }
        const bool held = std::exchange(m_session.inputPurgeHeld, false);
        const bool both = input || held;
        m_records.record({.kind = MessageKind::Purge, .text = both ? "both" : "output"});
        // What the loader had not sent yet is gone: a message begun stays unfinished.
        endMessage(now);
        // The loader purges both queues right after opening the port, and before the boot-mode
        // reply; so the first purge of an opening means the line is set up. A later one is
        // only a purge: every opening is reported.
        if (!both || std::exchange(m_session.sawOpeningPurge, true))
            return;
        if (std::exchange(m_session.announced, false))
            m_announcedEver = false; // configured by waiting, announced too early: purged
        configure(now);
    }

    void recordHeldInputPurge() {
        if (std::exchange(m_session.inputPurgeHeld, false))
            m_records.record({.kind = MessageKind::Purge, .text = "input"});
    }

    void readInput(Clock::time_point now) {
        using Result = PeerSide::Input::Result;
        std::vector<std::uint8_t> buffer(PeerSide::kLargestRead);
        for (int round = 0; round < kReadsPerPass && m_session.open && m_port.isOpen(); ++round) {
            Clock::time_point passedAt;
            const PeerSide::Input input = m_line.read(m_port, buffer, now, passedAt);
            if (input.result == Result::Data)
                takeData(std::span(buffer).first(input.dataBytes), passedAt);
            else if (input.result == Result::Status)
                handleStatus(input.status, now);
            else if (input.result == Result::NothingWaiting)
                return;
            else
                return onPeerClosed(now, Drain::All); // what is left is read first
        }
    }

    void writeOutput() {
        std::string error;
        auto recordSent = [this](const TranscriptEntry &entry) {
            recordHeldInputPurge(); // it came before
            m_records.recordSent(entry);
        };
        if (!m_line.write(m_port, Clock::now(), recordSent, error)) {
            m_records.log("error: " + error);
            dropOutgoing();
        }
    }

    void takeData(std::span<const std::uint8_t> data, Clock::time_point now) {
        recordHeldInputPurge();
        std::vector<Request> requests;
        m_parser.feed(data, requests);
        handleRequests(requests, now);
    }

    void endMessage(Clock::time_point now) {
        std::vector<Request> requests;
        m_parser.reset(requests);
        handleRequests(requests, now);
    }

    void handleRequests(const std::vector<Request> &requests, Clock::time_point now) {
        for (std::size_t i = 0; i < requests.size() && m_port.isOpen(); ++i)
            handleRequest(requests[i], now); // once vanished, the rest never reached the unit
    }

    void handleRequest(const Request &request, Clock::time_point now) {
        // A unit of the fault mix that has announced itself (a restarted one too) is in its
        // boot mode: it takes nothing but the boot-mode reply until that has come.
        if (m_records.awaitsBootReply() && request.kind != MessageKind::BootReply)
            return recordFault("awaiting_boot_reply", request.command);
        const Reaction reaction = m_planner.react(request);
        m_records.recordRequest(request, reaction);
        if (reaction.unitFault != UnitFault::None)
            m_records.unitFaultPlayed();
        if (reaction.vanish) {
            vanishNow("after block " + std::to_string(*reaction.block), reaction.fault);
            if (reaction.unitFault == UnitFault::VanishAndComeBack && !m_comeBackAt)
                m_comeBackAt = Clock::now() + kFaultComeBackAfter;
            return;
        }
        m_session.silent = m_session.silent || reaction.unitFault == UnitFault::Silence;
        m_session.announceDue = m_session.announceDue || reaction.unitFault == UnitFault::Restart;
        if (reaction.reply.empty() && !reaction.fault.empty())
            recordFault(reaction.fault, reaction.command, reaction.block,
                        "fault " + reaction.fault + ": no reply");
        if (reaction.reply.empty())
            return;
        if (isSilent())
            return reportSilence(kindName(reaction.replyKind));
        Clock::time_point notBefore = now + m_options.replyDelay;
        if (m_planner.plan().fault == UnitFault::HalfRate &&
            reaction.replyKind == MessageKind::Ack && m_session.line &&
            m_session.line->baudRate > 0)
            notBefore += std::chrono::microseconds((2 + kBlockDataBytes) * LinePacer::kBitsPerByte *
                                                   1'000'000 / m_session.line->baudRate);
        if (!reaction.noise.empty())
            send(MessageKind::Noise, reaction.noise, notBefore, {.fault = "noise"});
        send(reaction.replyKind, reaction.reply, notBefore,
             {.command = reaction.command,
              .block = reaction.block,
              .checksum = reaction.sentChecksum,
              .trueChecksum = reaction.trueChecksum,
              .fault = reaction.fault});
    }

    void recordFault(const std::string &fault, std::optional<std::uint8_t> command,
                     std::optional<int> block = std::nullopt, const std::string &logLine = {}) {
        m_records.record(
            {.kind = MessageKind::Fault, .command = command, .block = block, .fault = fault},
            logLine);
    }

    bool isSilent() const {
        return m_session.silent || (m_options.requireExpectedLine &&
                                    (!m_session.line || !isLoaderLine(*m_session.line)));
    }

    void reportSilence(const std::string &what) {
        const std::string why = m_session.silent
                                    ? std::string("the unit is silent")
                                    : "the line is " + (m_session.line ? describe(*m_session.line)
                                                                       : std::string("not set up"));
        m_records.record({.kind = MessageKind::Silent, .text = "no " + what + ": " + why});
        if (!std::exchange(m_session.silenceReported, true))
            m_records.log("staying silent: no " + what + ": " + why);
    }

    void announceIfDue(Clock::time_point now) {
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
        m_session.announced = m_announcedEver = true;
        if (m_options.faultMix)
            beginUnit(now);
        send(MessageKind::Announcement, m_options.announcement, now, {});
    }

    // A unit of the fault mix begins at an announcement, unless the last one was never
    // answered (an announcement thrown away by the loader's purge, or not recognised): that
    // one announces again, without its noise.
    void beginUnit(Clock::time_point now) {
        if (m_records.awaitsBootReply())
            return;
        m_planner.beginUnit(m_faultDraw.next());
        m_records.beginUnit(m_planner.plan().fault);
        if (m_planner.plan().fault != UnitFault::NoiseBeforeAnnouncement)
            return;
        m_records.unitFaultPlayed();
        send(MessageKind::Noise, m_planner.randomNoise(kNoiseBeforeAnnouncementBytes, 0), now,
             {.fault = unitFaultName(UnitFault::NoiseBeforeAnnouncement)});
    }

    void send(MessageKind kind, std::vector<std::uint8_t> bytes, Clock::time_point notBefore,
              TranscriptEntry entry) {
        entry.direction = Direction::Out;
        entry.kind = kind;
        entry.bytes = std::move(bytes);
        m_line.send({notBefore, std::move(entry)});
    }

    void dropOutgoing() {
        std::vector<std::uint8_t> unsent = m_line.dropUnsent();
        if (!unsent.empty())
            m_records.record({.kind = MessageKind::Dropped, .bytes = std::move(unsent)});
    }

    void vanishNow(const std::string &why, const std::string &fault) {
        if (!m_port.isOpen() || m_vanishing)
            return;
        if (m_session.open && fault.empty()) {
            // What the loader wrote before the unit went is taken in, as a real unit would have.
            m_vanishing = true;
            drainInput(Clock::now(), Drain::All);
            m_vanishing = false;
        }
        recordHeldInputPurge();
        dropOutgoing();
        std::vector<Request> cutOff;
        m_parser.reset(cutOff);
        endSession();
        m_statusOfNextOpening.reset();
        m_port.close();
        m_port.unlink();
        m_records.record({.kind = MessageKind::Vanished, .fault = fault, .text = why},
                         "vanished " + why);
    }

    bool comeBackNow(std::string &error) {
        m_comeBackAt.reset();
        if (!m_port.open(error)) {
            m_records.fail(error);
            return false;
        }
        if (!m_options.linkPath.empty() && !m_port.link(m_options.linkPath, error))
            m_records.fail(error); // the port is there, only not at the link
        portMade("back at port " + m_port.path());
        return error.empty();
    }

    void portMade(const std::string &report) {
        m_records.record({.kind = MessageKind::PortCreated, .text = m_port.path()}, report);
        if (m_options.portReady)
            m_options.portReady(m_port.path());
    }
};

SimulatedUnit::SimulatedUnit(UnitOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

SimulatedUnit::~SimulatedUnit() = default;

bool SimulatedUnit::start(std::string &error) {
    return m_impl->start(error);
}

void SimulatedUnit::stop() {
    m_impl->stop();
}

std::string SimulatedUnit::portPath() const {
    return m_impl->m_records.inspect([](const Observations &seen) { return seen.portPath; });
}

void SimulatedUnit::announceNow() {
    m_impl->act([this] {
        m_impl->m_announceRequested = true;
        m_impl->m_records.log("announcement requested");
    });
}

bool SimulatedUnit::vanish() {
    return m_impl->act([this] { m_impl->vanishNow("on request", {}); });
}

bool SimulatedUnit::comeBack(std::string &path, std::string &error) {
    bool back = false;
    error = "the unit is not running";
    m_impl->act([&] {
        error.clear();
        m_impl->vanishNow("to come back", {});
        back = m_impl->comeBackNow(error);
        path = m_impl->m_port.path();
    });
    return back;
}

Observations SimulatedUnit::observations() const {
    return m_impl->m_records.inspect([](const Observations &seen) { return seen; });
}

bool SimulatedUnit::waitUntil(const std::function<bool(const Observations &)> &condition,
                              Duration timeout) const {
    return m_impl->m_records.waitUntil(condition, timeout);
}

std::optional<LineSettings> SimulatedUnit::waitForLineSettings(Duration timeout) const {
    waitUntil([](const Observations &seen) { return seen.lineSettings.has_value(); }, timeout);
    return m_impl->m_records.inspect([](const Observations &seen) { return seen.lineSettings; });
}

std::vector<std::uint8_t> SimulatedUnit::image(std::uint8_t command) const {
    return m_impl->m_records.inspect([&](const Observations &seen) {
        const auto it = seen.images.find(command);
        return it == seen.images.end() ? std::vector<std::uint8_t>() : it->second;
    });
}

std::vector<TranscriptEntry> SimulatedUnit::transcript() const {
    return m_impl->m_records.inspect([](const Observations &seen) { return seen.transcript; });
}

} // namespace unitsim
