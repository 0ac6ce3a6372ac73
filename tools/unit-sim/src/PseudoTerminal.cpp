/*
 * Makes and drives the master side of a pseudo-terminal. open() creates it, grants and unlocks the
 * other side, sets non-blocking, close-on-exec and packet mode, and hands the master and the other
 * side's path to PeerWatch. read() strips the packet-mode lead byte and sorts each read into data,
 * status, nothing waiting, peer closed or failed. write() reports a partial write or a full queue
 * as a count. close() stops the watch before closing the master.
 */
#include "PseudoTerminal.h"

#include "TerminalLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace unitsim {

namespace {

// Room for the other side's path from ptsname_r; a longer path makes slavePathOf fail.
constexpr std::size_t kPathBufferBytes = 128;

std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool slavePathOf(int masterFd, std::string &path) {
    char buffer[kPathBufferBytes];
    if (::ptsname_r(masterFd, buffer, sizeof buffer) != 0)
        return false;
    path = buffer;
    return true;
}

// Adds non-blocking and close-on-exec to the flags already set; false if any fcntl call fails.
bool setFlags(int fd) {
    const int statusFlags = ::fcntl(fd, F_GETFL);
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    return statusFlags >= 0 && descriptorFlags >= 0 &&
           ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0;
}

} // namespace

PseudoTerminal::~PseudoTerminal() {
    close();
}

bool PseudoTerminal::open(std::string &error) {
    // A second open first drops the earlier pseudo-terminal and its watch.
    close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) {
        error = systemError("cannot make a pseudo-terminal");
        return false;
    }
    std::string path;
    int packetMode = 1;
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || !slavePathOf(fd, path) || !setFlags(fd) ||
        ::ioctl(fd, TIOCPKT, &packetMode) != 0) {
        error = systemError("cannot set up the pseudo-terminal");
        ::close(fd);
        return false;
    }
    // Until its other side has been opened once, the master does not report a hang-up, so
    // open and close it here: from now on "no hang-up" means that somebody has it open.
    const int slaveFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveFd < 0) {
        error = systemError(("cannot open " + path).c_str());
        ::close(fd);
        return false;
    }
    ::close(slaveFd);
    // start sets `error` when it fails; the master is then closed and the object stays closed.
    if (!m_peer.start(fd, path, error)) {
        ::close(fd);
        return false;
    }
    m_masterFd = fd;
    m_path = std::move(path);
    return true;
}

void PseudoTerminal::close() {
    m_peer.stop();
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    m_masterFd = -1;
    m_path.clear();
}

std::optional<LineSettings> PseudoTerminal::lineSettings() const {
    if (m_masterFd < 0)
        return std::nullopt;
    return readLineSettings(m_masterFd);
}

std::size_t PseudoTerminal::bytesWaiting() const {
    int count = 0;
    if (m_masterFd < 0 || ::ioctl(m_masterFd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

PseudoTerminal::Input PseudoTerminal::read(std::span<std::uint8_t> buffer) {
    Input input;
    if (m_masterFd < 0) {
        input.result = Input::Result::Failed;
        return input;
    }
    // In packet mode every read starts with a byte of its own: 0 before data, or the status.
    std::uint8_t packet[4097];
    // One extra byte for the packet-mode lead, with data capped at 4096: a 10-byte buffer asks for
    // 11, a 10000-byte buffer for 4097.
    const std::size_t wanted = std::min(buffer.size(), sizeof packet - 1) + 1;
    ssize_t count;
    do {
        count = ::read(m_masterFd, packet, wanted);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            input.result = Input::Result::NothingWaiting;
        else if (errno == EIO)
            input.result = Input::Result::PeerClosed; // the other side has closed
        else
            input.result = Input::Result::Failed;
        return input;
    }
    // End of file also counts as the other side gone.
    if (count == 0) {
        input.result = Input::Result::PeerClosed;
        return input;
    }
    if (packet[0] != TIOCPKT_DATA) {
        input.result = Input::Result::Status;
        input.status = packet[0];
        return input;
    }
    input.result = Input::Result::Data;
    // count is at least 1 here, and count - 1 is at most buffer.size(), because wanted was capped
    // by it.
    input.dataBytes = static_cast<std::size_t>(count - 1);
    std::memcpy(buffer.data(), packet + 1, input.dataBytes);
    return input;
}

long PseudoTerminal::write(std::span<const std::uint8_t> bytes, std::string &error) {
    if (m_masterFd < 0) {
        error = "the port is closed";
        return -1;
    }
    ssize_t count;
    do {
        count = ::write(m_masterFd, bytes.data(), bytes.size());
    } while (count < 0 && errno == EINTR);
    if (count >= 0)
        return static_cast<long>(count);
    // A full queue is not an error: the caller tries the same bytes again later.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    error = systemError("cannot write to the port");
    return -1;
}

bool PseudoTerminal::isPurgeOfInput(std::uint8_t status) {
    return status & TIOCPKT_FLUSHREAD;
}

bool PseudoTerminal::isPurgeOfOutput(std::uint8_t status) {
    return status & TIOCPKT_FLUSHWRITE;
}

} // namespace unitsim
