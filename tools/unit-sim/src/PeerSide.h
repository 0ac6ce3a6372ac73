#pragma once

#include "unit-sim/Transcript.h"

// The kernel's own terminal structure is used, which clashes with the C library's <termios.h>.
#include <asm/termbits.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace unitsim {

// The unit's side of the port: the master of a pseudo-terminal in packet mode (so that the
// purges of the program on the other side show up as status bytes), non-blocking; what the
// kernel tells of that program (its openings and closings, its line settings); and a symlink
// to the port at a path of the user's choosing.
class PeerSide {
public:
    static constexpr std::size_t kLargestRead = 4096; // data bytes
    enum class Change { Opened, Closed };
    struct Input { // what one read brought
        enum class Result { Data, Status, NothingWaiting, PeerClosed, Failed };
        Result result = Result::NothingWaiting;
        std::size_t dataBytes = 0; // for Data: how many bytes went into the buffer
        std::uint8_t status = 0;   // for Status: the packet-mode status bits
    };

    PeerSide() = default;
    ~PeerSide() {
        close();
        unlink();
    }
    PeerSide(const PeerSide &) = delete;
    PeerSide &operator=(const PeerSide &) = delete;

    // Makes a new pseudo-terminal; fails when inotify cannot watch its other side.
    bool open(std::string &error) {
        close();
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = systemError("cannot make a pseudo-terminal");
            return false;
        }
        char path[kPathBufferBytes];
        int packetMode = 1;
        if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, path, sizeof path) != 0 ||
            ::ioctl(fd, TIOCPKT, &packetMode) != 0) {
            error = systemError("cannot set up the pseudo-terminal");
            ::close(fd);
            return false;
        }
        // Until its other side has been opened once, the master does not report a hang-up, so
        // open and close it here: from now on "no hang-up" means that somebody has it open.
        const int slaveFd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slaveFd < 0) {
            error = systemError(std::string("cannot open ") + path);
            ::close(fd);
            return false;
        }
        ::close(slaveFd);
        m_masterFd = fd;
        m_notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_notifyFd < 0 || ::inotify_add_watch(m_notifyFd, path, IN_OPEN | IN_CLOSE) < 0) {
            error = systemError(std::string("cannot watch ") + path + " for openings");
            close();
            return false;
        }
        m_path = path;
        return true;
    }
    void close() {
        for (int *fd : {&m_notifyFd, &m_masterFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        m_path.clear();
        m_holders = 0;
    }
    bool isOpen() const { return m_masterFd >= 0; }
    int masterFd() const { return m_masterFd; }
    int notifyFd() const { return m_notifyFd; } // readable when the other side opened or closed
    const std::string &path() const { return m_path; }

    // The openings and closings of the other side since the last call, in order, also a
    // closing and an opening in the same instant; two descriptors open at once are one holder
    // until the last closes. Never blocks.
    std::vector<Change> peerChanges() {
        std::vector<Change> changes;
        if (m_masterFd < 0)
            return changes;
        alignas(inotify_event) char buffer[kNotifyBufferBytes];
        ssize_t count;
        while ((count = ::read(m_notifyFd, buffer, sizeof buffer)) > 0 ||
               (count < 0 && errno == EINTR)) {
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if ((event->mask & IN_OPEN) && m_holders++ == 0)
                    changes.push_back(Change::Opened);
                if ((event->mask & IN_CLOSE) && m_holders > 0 && --m_holders == 0)
                    changes.push_back(Change::Closed);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // A closing is reported before the hang-up shows, so a hang-up with holders left means
        // that closings were reported as one.
        pollfd entry{m_masterFd, 0, 0};
        if (m_holders > 0 &&
            (::poll(&entry, 1, 0) < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
            m_holders = 0;
            changes.push_back(Change::Closed);
        }
        return changes;
    }

    // Read through the kernel's own terminal structure, which holds the exact bits per second.
    std::optional<LineSettings> lineSettings() const {
        termios2 settings{};
        if (m_masterFd < 0 || ::ioctl(m_masterFd, TCGETS2, &settings) != 0)
            return std::nullopt;
        LineSettings line; // 8 data bits and no parity: a pseudo-terminal's driver forces them
        line.baudRate = static_cast<std::uint32_t>(settings.c_ospeed);
        line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
        const bool hardware = settings.c_cflag & CRTSCTS;
        const bool software = settings.c_iflag & (IXON | IXOFF);
        line.flowControl = hardware && software ? FlowControl::HardwareAndSoftware
                           : hardware           ? FlowControl::Hardware
                           : software           ? FlowControl::Software
                                                : FlowControl::None;
        line.raw = !(settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
                   !(settings.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL)) &&
                   !(settings.c_oflag & OPOST);
        return line;
    }
    std::size_t bytesWaiting() const { // written by the other side, not read yet; 0 if unknown
        int count = 0;
        if (m_masterFd < 0 || ::ioctl(m_masterFd, FIONREAD, &count) != 0 || count < 0)
            return 0;
        return static_cast<std::size_t>(count);
    }
    // At most `buffer.size()` data bytes, or a status.
    Input read(std::span<std::uint8_t> buffer) {
        using Result = Input::Result;
        if (m_masterFd < 0)
            return {Result::Failed};
        // In packet mode every read starts with a byte of its own: 0 before data, or the status.
        std::uint8_t packet[kLargestRead + 1];
        ssize_t count;
        do {
            count = ::read(m_masterFd, packet, std::min(buffer.size(), kLargestRead) + 1);
        } while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {Result::NothingWaiting};
        if (count <= 0)
            return {count == 0 || errno == EIO ? Result::PeerClosed : Result::Failed};
        if (packet[0] != TIOCPKT_DATA)
            return {Result::Status, 0, packet[0]};
        std::memcpy(buffer.data(), packet + 1, static_cast<std::size_t>(count - 1));
        return {Result::Data, static_cast<std::size_t>(count - 1)};
    }
    // Writes what fits now: the count written, 0 when the queue is full, -1 on failure.
    long write(std::span<const std::uint8_t> bytes, std::string &error) {
        ssize_t count;
        do {
            count = ::write(m_masterFd, bytes.data(), bytes.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (count < 0)
            error = systemError("cannot write to the port");
        return static_cast<long>(count);
    }
    static bool isPurgeOfInput(std::uint8_t status) { return status & TIOCPKT_FLUSHREAD; }
    static bool isPurgeOfOutput(std::uint8_t status) { return status & TIOCPKT_FLUSHWRITE; }

    // Makes `link` lead to the port. A link left behind by a run that did not end cleanly
    // (one that leads nowhere now) is replaced; anything else there is left alone.
    bool link(const std::filesystem::path &link, std::string &error) {
        namespace fs = std::filesystem;
        std::error_code code;
        const fs::file_status status = fs::symlink_status(link, code);
        std::string problem;
        if (fs::exists(status) && !fs::is_symlink(status)) {
            problem = "something else is there";
        } else if (fs::exists(status) && fs::exists(link, code)) {
            problem = "it leads to " + linkTarget(link).string() + ", which is in use";
        } else {
            fs::remove(link, code); // a link left behind by a run that did not end cleanly
            fs::create_symlink(m_path, link, code);
            problem = code ? code.message() : "";
        }
        if (!problem.empty()) {
            error = "cannot make the link " + link.string() + ": " + problem;
            return false;
        }
        m_link = link;
        m_linkTarget = m_path;
        return true;
    }
    void unlink() { // if the link still leads to the port it was made for
        std::error_code code;
        if (!m_link.empty() && linkTarget(m_link) == m_linkTarget)
            std::filesystem::remove(m_link, code); // not somebody else's by now
        m_link.clear();
    }

private:
    static constexpr std::size_t kPathBufferBytes = 128;
    static constexpr std::size_t kNotifyBufferBytes = 4096;

    static std::string systemError(const std::string &what) {
        return what + ": " + std::strerror(errno);
    }
    // Where `link` leads, or empty when it is not a symlink.
    static std::filesystem::path linkTarget(const std::filesystem::path &link) {
        std::error_code code;
        return std::filesystem::is_symlink(std::filesystem::symlink_status(link, code))
                   ? std::filesystem::read_symlink(link, code)
                   : std::filesystem::path();
    }

    int m_masterFd = -1;
    int m_notifyFd = -1;
    std::string m_path;
    // Descriptors open on the other side, as the reports tell; reports close together can reach
    // the unit as one, so it counts low at worst: a hang-up ends it.
    int m_holders = 0;
    std::filesystem::path m_link; // empty when not linked
    std::filesystem::path m_linkTarget;
};

} // namespace unitsim
