// unit-sim: the display unit in boot mode on a pseudo-terminal, as a program.
#include "ProgramSignals.h"
#include "TypedCommands.h"
#include "unit-sim/CommandLine.h"
#include "unit-sim/SimulatedUnit.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kLoopIntervalMs = 100;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

class Reporter {
public:
    void line(const std::string &text) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        std::lock_guard lock(m_mutex);
        std::fprintf(stderr, "unit-sim [%9.3f] %s\n", seconds, text.c_str());
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace

int main(int argc, char **argv) {
    const std::string programName = argc > 0 ? argv[0] : "unit-sim";
    unitsim::CommandLine commandLine =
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
    if (!unitsim::installProgramSignals()) {
        std::perror("unit-sim: cannot set up signal handling");
        return kExitFailure;
    }

    Reporter reporter;
    unitsim::UnitOptions options = commandLine.options;
    if (!commandLine.quiet)
        options.log = [&reporter](const std::string &text) { reporter.line(text); };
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

    unitsim::TypedCommands typedCommands(
        unit, [&reporter](const std::string &text) { reporter.line(text); });
    bool watchInput = true;
    bool running = true;
    while (running) {
        pollfd fds[2] = {{unitsim::programSignalFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int count = ::poll(fds, watchInput ? 2 : 1, kLoopIntervalMs);
        if (count > 0 && (fds[0].revents & POLLIN)) {
            for (int number : unitsim::takeProgramSignals()) {
                if (number == SIGUSR1)
                    unit.announceNow();
                else
                    running = false;
            }
        }
        if (count > 0 && watchInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                watchInput = false; // no more input: go on until told to end
            } else if (!typedCommands.take(
                           std::string_view(buffer, static_cast<std::size_t>(got)))) {
                running = false;
            }
        }
        if (commandLine.exitOnReboot &&
            unit.waitUntil([](const auto &seen) { return seen.rebootRequests > 0; }, 0ms))
            running = false;
    }
    unit.stop();
    const std::string failure = unit.observations().failure;
    if (!failure.empty()) {
        std::fprintf(stderr, "unit-sim: ended after an error: %s\n", failure.c_str());
        return kExitFailure;
    }
    return 0;
}
