// unit-sim: the display unit in boot mode on a pseudo-terminal, as a program.
#include "unit-sim/CommandLine.h"
#include "unit-sim/SimulatedUnit.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr std::size_t kTypedBufferBytes = 256;

// A report on standard error, with the seconds since the start; from any thread.
void report(const std::string &text) {
    static const auto start = std::chrono::steady_clock::now();
    static std::mutex mutex;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "unit-sim [%9.3f] %s\n", seconds, text.c_str());
}

// One line typed on standard input: "a" announces now, "v" vanishes, "b" comes back, "q"
// quits; anything else gets a list of the commands. Returns false once told to quit.
bool obey(const std::string &line, unitsim::SimulatedUnit &unit) {
    std::string path, error;
    const char command = line.empty() ? '\0' : line[0];
    if (command == 'a')
        unit.announceNow();
    else if (command == 'v')
        unit.vanish();
    else if (command == 'b' && !unit.comeBack(path, error))
        report("cannot come back: " + error);
    else if (command != '\0' && command != 'b' && command != 'q')
        report("commands: a (announce), v (vanish), b (come back), q (quit)");
    return command != 'q';
}

} // namespace

int main(int argc, char **argv) {
    const std::string programName = argc > 0 ? argv[0] : "unit-sim";
    const unitsim::CommandLine commandLine =
        unitsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.action == unitsim::CommandLine::Action::ShowHelp) {
        std::fputs(unitsim::usageText(programName).c_str(), stdout);
        return 0;
    }
    if (commandLine.action == unitsim::CommandLine::Action::Fail) {
        std::fprintf(stderr, "unit-sim: %s\nTry '%s --help'.\n", commandLine.error.c_str(),
                     programName.c_str());
        return kExitUsage;
    }
    // SIGINT, SIGTERM and SIGHUP end the program, SIGUSR1 announces: all of them are taken
    // from a descriptor in the main loop. A closed standard output must not end the unit.
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP})
        sigaddset(&signals, number);
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before the unit's thread starts, so that it inherits the mask.
    const int signalFd = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0
                             ? ::signalfd(-1, &signals, SFD_CLOEXEC)
                             : -1;
    if (signalFd < 0) {
        std::perror("unit-sim: cannot set up signal handling");
        return kExitFailure;
    }

    unitsim::UnitOptions options = commandLine.options;
    if (!commandLine.quiet)
        options.log = report;
    options.portReady = [](const std::string &path) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
    };
    unitsim::SimulatedUnit unit(options);
    std::string error;
    if (!unit.start(error)) {
        std::fprintf(stderr, "unit-sim: %s\n", error.c_str());
        return kExitFailure;
    }

    std::string typed; // the start of a line not yet ended
    bool watchInput = true;
    bool running = true;
    while (running) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, watchInput ? 2 : 1, -1) <= 0)
            continue;
        signalfd_siginfo signal;
        if ((fds[0].revents & POLLIN) && ::read(signalFd, &signal, sizeof signal) > 0) {
            if (signal.ssi_signo == SIGUSR1)
                unit.announceNow();
            else
                running = false;
        }
        if (watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[kTypedBufferBytes];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                watchInput = false; // no more input: go on until told to end
            else
                typed.append(buffer, static_cast<std::size_t>(got));
            for (auto end = typed.find('\n'); end != std::string::npos; end = typed.find('\n')) {
                running = obey(typed.substr(0, end), unit) && running;
                typed.erase(0, end + 1);
            }
        }
    }
    unit.stop();
    const std::string failure = unit.observations().failure;
    if (!failure.empty()) {
        std::fprintf(stderr, "unit-sim: ended after an error: %s\n", failure.c_str());
        return kExitFailure;
    }
    return 0;
}
