/*
 * Turns SIGINT, SIGTERM, SIGUSR1 and SIGHUP into one byte each on a non-blocking, close-on-exec
 * pipe. A poll() loop can then wait on programSignalFd() and drain the numbers with
 * takeProgramSignals(). installProgramSignals must run first; before it, the read end is -1.
 */
#include "ProgramSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace unitsim {

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number) {
    // The write inside the handler can change errno, so the interrupted code gets its own errno
    // back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // With the pipe full the byte is dropped, and the non-blocking end keeps the handler from
    // stalling.
    [[maybe_unused]] ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool installProgramSignals() {
    if (::pipe(g_signalPipe) != 0)
        return false;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGUSR1, SIGHUP})
        ::sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed standard output must not end the unit
    return true;
}

int programSignalFd() {
    return g_signalPipe[0];
}

std::vector<int> takeProgramSignals() {
    std::vector<int> numbers;
    unsigned char number;
    while (::read(g_signalPipe[0], &number, 1) == 1)
        numbers.push_back(number);
    return numbers;
}

} // namespace unitsim
