// Starting and stopping the unit, its thread's loop, and the commands other threads give it.
#include "UnitCore.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>

namespace unitsim {

namespace {

using namespace std::chrono_literals;

// Bound for a call that waits for the unit's thread.
constexpr auto kCommandTimeout = 2s;

} // namespace

bool SimulatedUnit::Impl::start(std::string &error) {
    if (m_started) {
        error = "the unit has been started before";
        return false;
    }
    if (m_options.announcement.empty()) {
        error = "the announcement has no bytes";
        return false;
    }
    m_startTime = Clock::now();
    if (!m_wake.open()) {
        error = std::string("cannot make a wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    if (!m_options.outputFolder.empty() && !m_output.open(m_options.outputFolder, error))
        return false;
    if (!m_port.open(error)) {
        m_output.close();
        return false;
    }
    if (!m_options.linkPath.empty() && !m_link.create(m_options.linkPath, m_port.path(), error)) {
        m_port.close();
        m_output.close();
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_observations.portPath = m_port.path();
    }
    record(event(MessageKind::PortCreated, m_port.path()));
    log("port " + m_port.path() +
        (m_link.exists() ? " (linked from " + m_link.path().string() + ")" : std::string()));
    if (m_options.portReady)
        m_options.portReady(m_port.path());
    m_started = true;
    m_running = true;
    m_thread = std::thread(&Impl::run, this);
    return true;
}

void SimulatedUnit::Impl::stop() {
    if (!m_thread.joinable())
        return;
    if (std::this_thread::get_id() == m_thread.get_id()) {
        m_stopRequested = true; // asked from a callback: the loop ends by itself
        return;
    }
    m_stopRequested = true;
    m_wake.notify();
    m_thread.join();
    std::lock_guard lock(m_commandMutex); // nobody posts while the pipe goes
    m_wake.close();
}

void SimulatedUnit::Impl::run() {
    // Paced bytes are only on time if the kernel wakes the unit on time: the default timer
    // slack of 50 µs would be added to every wait of the line.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    while (!m_stopRequested) {
        runCommands();
        const Clock::time_point now = Clock::now();
        if (m_port.isOpen()) {
            watchPeer(now);
            if (m_session.open)
                refreshLine(now);
            if (m_session.open)
                readInput(now);
            if (m_session.heldInputPurgeAt && now - *m_session.heldInputPurgeAt >= kPurgePairWindow)
                recordHeldInputPurge();
            if (m_session.open)
                announceIfDue(now);
            if (m_session.open)
                writeOutput(Clock::now()); // reading and parsing took time
        } else if (m_comeBackAt && now >= *m_comeBackAt) {
            m_comeBackAt.reset();
            std::string error;
            comeBackNow(error);
        }
        waitForWork(Clock::now());
    }
    dropOutgoing();
    m_port.close();
    m_link.remove();
    m_output.close();
    // Callers still waiting for a command get their answer; no command is taken after this.
    std::lock_guard lock(m_commandMutex);
    m_running = false;
    for (Command &command : m_commands) {
        if (command.done)
            command.done->set_value({false, {}, "the unit has stopped"});
    }
    m_commands.clear();
}

CommandResult SimulatedUnit::Impl::post(Command::Kind kind, bool wait) {
    if (m_running && std::this_thread::get_id() == m_thread.get_id())
        return perform(kind); // from a callback on the unit's own thread
    Command command{kind, wait ? std::make_shared<std::promise<CommandResult>>() : nullptr};
    std::future<CommandResult> result;
    if (wait)
        result = command.done->get_future();
    {
        std::lock_guard lock(m_commandMutex);
        if (!m_running)
            return {false, {}, "the unit is not running"};
        m_commands.push_back(std::move(command));
        m_wake.notify();
    }
    if (!wait)
        return {true, {}, {}};
    if (result.wait_for(kCommandTimeout) != std::future_status::ready)
        return {false, {}, "the unit did not answer in time"};
    return result.get();
}

void SimulatedUnit::Impl::runCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_commandMutex);
        commands.swap(m_commands);
    }
    for (Command &command : commands) {
        CommandResult result = perform(command.kind);
        if (command.done)
            command.done->set_value(std::move(result));
    }
}

CommandResult SimulatedUnit::Impl::perform(Command::Kind kind) {
    CommandResult result;
    switch (kind) {
    case Command::Kind::Announce:
        m_announceRequested = true;
        log("announcement requested");
        result.ok = true;
        break;
    case Command::Kind::Vanish:
        vanishNow("on request", {});
        result.ok = true;
        break;
    case Command::Kind::ComeBack:
        vanishNow("to come back", {});
        result.ok = comeBackNow(result.error);
        result.path = m_port.path();
        break;
    }
    return result;
}

} // namespace unitsim
