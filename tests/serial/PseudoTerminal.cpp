/*
 * Opens the master side of a pseudo-terminal so a test can serve as the far end of the line whose
 * slave path it hands to the port under test. The constructor leaves the master and slave path
 * unset when any step fails. send() and receive() loop over non-blocking write and read calls,
 * waiting in short poll slices between attempts, each bounded by a time limit. lineSettings()
 * reads the termios settings that the port's side has put on the line.
 */
#include "PseudoTerminal.h"

#ifdef Q_OS_UNIX

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace serial::test {

namespace {

constexpr int kPollSliceMs = 5;
// A line the port does not drain for this long is stuck, not slow.
constexpr int kSendGiveUpMs = 10000;

} // namespace

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal;
    // O_NONBLOCK lets send() and receive() do their own waiting.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0)
        return;
    const char *slave = nullptr;
    // The slave can be opened only after grantpt() and unlockpt() succeed; ptsname() then gives
    // its path.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        (slave = ::ptsname(master)) == nullptr) {
        ::close(master);
        return;
    }
    m_master = master;
    m_slavePath = QString::fromLocal8Bit(slave);
}

PseudoTerminal::~PseudoTerminal() {
    closeMaster();
}

void PseudoTerminal::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    // Set to -1 so the destructor does not close the descriptor again after an earlier
    // closeMaster().
    m_master = -1;
}

bool PseudoTerminal::send(std::span<const std::uint8_t> bytes) {
    QElapsedTimer waited;
    waited.start();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        // EAGAIN means the line's buffer is full until the port reads from it; any other error
        // ends the send.
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The limit covers the whole call, not the time since the last progress.
        if (waited.elapsed() > kSendGiveUpMs)
            return false;
        pollfd line{m_master, POLLOUT, 0};
        ::poll(&line, 1, kPollSliceMs);
    }
    return true;
}

std::vector<std::uint8_t> PseudoTerminal::receive(std::size_t count, int timeoutMs, Events events) {
    std::vector<std::uint8_t> received;
    QElapsedTimer waited;
    waited.start();
    std::uint8_t chunk[4096];
    while (received.size() < count) {
        const ssize_t got =
            ::read(m_master, chunk, std::min(sizeof chunk, count - received.size()));
        if (got > 0) {
            received.insert(received.end(), chunk, chunk + got);
            continue;
        }
        if (waited.elapsed() > timeoutMs)
            break;
        // Without this, an EIO read would make the loop spin with no pause until the timeout.
        const bool portClosed = got < 0 && errno == EIO; // poll() would not wait then
        // Lets a port living in this same thread run its Qt events and write while the test waits
        // here.
        if (events == Events::Process)
            QCoreApplication::processEvents();
        if (portClosed) {
            ::usleep(kPollSliceMs * 1000);
        } else {
            pollfd line{m_master, POLLIN, 0};
            ::poll(&line, 1, kPollSliceMs);
        }
    }
    // Holds fewer than `count` bytes when the timeout ran out first.
    return received;
}

std::optional<termios> PseudoTerminal::lineSettings() const {
    termios settings{};
    if (::tcgetattr(m_master, &settings) != 0)
        return std::nullopt;
    return settings;
}

} // namespace serial::test

#endif
