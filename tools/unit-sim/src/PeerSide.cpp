// The kernel's own terminal structure is used, which clashes with the C library's <termios.h>.
#include "PeerSide.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace unitsim {

namespace fs = std::filesystem;

namespace {

// ptsname_r writes the other side's path into a buffer of this size; a longer path makes open
// fail.
constexpr std::size_t kPathBufferBytes = 128;
constexpr std::size_t kNotifyBufferBytes = 4096;
// Caps the data bytes of one read; the packet buffer holds one byte more for the packet-mode lead
// byte.
constexpr std::size_t kLargestRead = 4096;
// Indexed by the enum's integer value, so the order must match Parity and FlowControl.
constexpr const char *kParityNames[] = {"none", "even", "odd", "mark", "space"};
constexpr const char *kFlowControlNames[] = {"none", "hardware", "software", "both"};
constexpr const char *kFlowControlTexts[] = {"no", "hardware", "software", "hardware and software"};

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string systemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Where `link` leads, or empty when it is not a symlink.
fs::path linkTarget(const fs::path &link) {
    std::error_code code;
    return fs::is_symlink(fs::symlink_status(link, code)) ? fs::read_symlink(link, code)
                                                          : fs::path();
}

} // namespace

bool isLoaderLine(const LineSettings &line) {
    return line.dataBits == 8 && line.parity == Parity::None && line.stopBits == 2 &&
           line.flowControl == FlowControl::None &&
           std::ranges::find(kLinkBaudRates, line.baudRate) != kLinkBaudRates.end();
}

const char *parityName(Parity parity) {
    return kParityNames[static_cast<int>(parity)];
}

const char *flowControlName(FlowControl flow) {
    return kFlowControlNames[static_cast<int>(flow)];
}

std::string describe(const LineSettings &line) {
    return std::to_string(line.baudRate) + " baud, " + std::to_string(line.dataBits) +
           " data bits, " + (line.parity == Parity::None ? "no" : parityName(line.parity)) +
           " parity, " + std::to_string(line.stopBits) +
           (line.stopBits == 1 ? " stop bit, " : " stop bits, ") +
           kFlowControlTexts[static_cast<int>(line.flowControl)] + " flow control" +
           (line.raw ? "" : ", not raw");
}

// Closes the descriptors first; the link is then removed only if it still leads where it was made.
PeerSide::~PeerSide() {
    close();
    unlink();
}

// The steps run in order: make the master, grant and unlock it, get the other side's path, turn on
// packet mode, open and close the other side once, then watch it. On any failure, what was made is
// closed, and m_path stays empty. The first close() lets a second open replace the terminal.
bool PeerSide::open(std::string &error) {
    close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot make a pseudo-terminal");
        return false;
    }
    char path[kPathBufferBytes];
    int packetMode = 1;
    // Packet mode is what lets read() treat the first byte of every read as a status or a data
    // marker.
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
    // Stored before the watch is set up, so that close() on that failure also closes the master.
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

// Each descriptor is set to -1 after closing, so a second close does nothing. The holder count and
// open flag reset, so the next open starts with no peer. The link is left alone.
void PeerSide::close() {
    for (int *fd : {&m_notifyFd, &m_masterFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_path.clear();
    m_peerOpen = false;
    m_holders = 0;
}

// Drains every pending inotify event without blocking and turns them into changes of state. Opened
// is pushed only when the peer was not open, and Closed only through peerClosed. For example, the
// events open, open, close, close give Opened, then Closed.
std::vector<PeerSide::Change> PeerSide::peerChanges() {
    std::vector<Change> changes;
    if (m_masterFd < 0)
        return changes;
    alignas(inotify_event) char buffer[kNotifyBufferBytes];
    ssize_t count;
    // Loops while reads bring events or are interrupted; a read of 0, or EAGAIN once the queue is
    // empty, ends it.
    while ((count = ::read(m_notifyFd, buffer, sizeof buffer)) > 0 ||
           (count < 0 && errno == EINTR)) {
        for (ssize_t at = 0; at < count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++m_holders;
                if (!std::exchange(m_peerOpen, true))
                    changes.push_back(Change::Opened);
            }
            // Thanks to short-circuiting, the count drops only while above zero. A close with no
            // holders counted still calls peerClosed. With one holder, a close takes the count to
            // 0 and reports it.
            if ((event->mask & IN_CLOSE) && (m_holders == 0 || --m_holders == 0))
                peerClosed(changes);
            // Each record is a fixed header followed by len name bytes, so this steps to the next
            // record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A closing is reported before the hang-up shows, so a hang-up with holders left means
    // that closings were reported as one.
    pollfd entry{m_masterFd, 0, 0};
    // A zero-timeout poll with no events asked for still reports POLLHUP, POLLERR and POLLNVAL; a
    // failing poll also counts as a hang-up.
    if (m_holders > 0 &&
        (::poll(&entry, 1, 0) < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
        m_holders = 0;
        peerClosed(changes);
    }
    return changes;
}

// Closed is pushed only if the peer was marked open, so repeated closings give a single Closed.
void PeerSide::peerClosed(std::vector<Change> &changes) {
    if (std::exchange(m_peerOpen, false))
        changes.push_back(Change::Closed);
}

// Empty when the port is closed or the ioctl fails; the data bits and parity keep LineSettings'
// defaults.
std::optional<LineSettings> PeerSide::lineSettings() const {
    termios2 settings{};
    if (m_masterFd < 0 || ::ioctl(m_masterFd, TCGETS2, &settings) != 0)
        return std::nullopt;
    LineSettings line; // 8 data bits and no parity: a pseudo-terminal's driver forces them
    // Only the output speed is taken; the input speed in the structure is ignored.
    line.baudRate = static_cast<std::uint32_t>(settings.c_ospeed);
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    const bool hardware = settings.c_cflag & CRTSCTS;
    // Either IXON or IXOFF alone counts as software flow control.
    const bool software = settings.c_iflag & (IXON | IXOFF);
    line.flowControl = hardware && software ? FlowControl::HardwareAndSoftware
                       : hardware           ? FlowControl::Hardware
                       : software           ? FlowControl::Software
                                            : FlowControl::None;
    // Raw only when none of the listed local, input or output processing flags is set; any one of
    // them makes it not raw.
    line.raw = !(settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
               !(settings.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL)) &&
               !(settings.c_oflag & OPOST);
    return line;
}

// The count of unread bytes; 0 when the port is closed, the ioctl fails, or it reports a negative
// count.
std::size_t PeerSide::bytesWaiting() const {
    int count = 0;
    if (m_masterFd < 0 || ::ioctl(m_masterFd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

PeerSide::Input PeerSide::read(std::span<std::uint8_t> buffer) {
    using Result = Input::Result;
    if (m_masterFd < 0)
        return {Result::Failed};
    // In packet mode every read starts with a byte of its own: 0 before data, or the status.
    std::uint8_t packet[kLargestRead + 1];
    ssize_t count;
    do {
        // Asks for one byte more than the data limit to make room for the lead byte. A 1-byte
        // buffer reads at most 2 bytes: the lead byte and 1 data byte.
        count = ::read(m_masterFd, packet, std::min(buffer.size(), kLargestRead) + 1);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return {Result::NothingWaiting};
    // End of file, and EIO, are taken as the other side having closed; any other error is a
    // failure.
    if (count <= 0)
        return {count == 0 || errno == EIO ? Result::PeerClosed : Result::Failed};
    // A nonzero lead byte is a status with no data; isPurgeOfInput and isPurgeOfOutput test its
    // bits.
    if (packet[0] != TIOCPKT_DATA)
        return {Result::Status, 0, packet[0]};
    // count - 1 never exceeds buffer.size(), since the read asked for at most min(buffer.size(),
    // kLargestRead) + 1 bytes.
    std::memcpy(buffer.data(), packet + 1, static_cast<std::size_t>(count - 1));
    return {Result::Data, static_cast<std::size_t>(count - 1)};
}

// Returns the number of bytes written, 0 when the write would block, or a negative count with
// `error` set.
long PeerSide::write(std::span<const std::uint8_t> bytes, std::string &error) {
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

bool PeerSide::isPurgeOfInput(std::uint8_t status) {
    return status & TIOCPKT_FLUSHREAD;
}

bool PeerSide::isPurgeOfOutput(std::uint8_t status) {
    return status & TIOCPKT_FLUSHWRITE;
}

// A non-symlink at the path is refused. So is a symlink whose target exists, since fs::exists
// follows it. Otherwise, when nothing is there or the link leads nowhere, it is removed and made
// anew.
bool PeerSide::link(const fs::path &link, std::string &error) {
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
        // The error from create_symlink decides the outcome; an empty problem means success.
        problem = code ? code.message() : "";
    }
    if (!problem.empty()) {
        error = "cannot make the link " + link.string() + ": " + problem;
        return false;
    }
    m_link = link;
    m_linkTarget = m_path;
    m_linked = true;
    return true;
}

// Removes the link only if it is marked as made and still leads to its recorded target. The mark
// is cleared either way, so a second call does nothing.
void PeerSide::unlink() {
    std::error_code code;
    if (std::exchange(m_linked, false) && linkTarget(m_link) == m_linkTarget)
        fs::remove(m_link, code); // not somebody else's by now
}

} // namespace unitsim
