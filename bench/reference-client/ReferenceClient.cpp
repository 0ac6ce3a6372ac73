// reference-client: the least a program can do to flash the unit, for the benchmark to hold
// the loader against. Plain C++ and POSIX: blocking reads, no event loop, no threads. It
// speaks the loader's protocol with the loader's purges: it waits for the boot announcement
// and answers it, then for each file sends the file start and waits for its echo, and for
// each 256-byte block purges its input, sends the block request with the block and reads the
// acknowledgement and the checksum. It prints one JSON object on standard output.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exit code 1 follows any failure while flashing; exit code 2 follows a wrong command line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A safety net only: a unit that answers at all answers within milliseconds.
constexpr int kReplyTimeoutMs = 10000;

// Exactly three bytes of the announcement are read, and only the third is checked against the
// marker.
constexpr std::size_t kAnnouncementBytesRead = 3;
constexpr std::uint8_t kAnnouncementMarker = 0x55;
constexpr std::array<std::uint8_t, 6> kBootModeReply{0xA1, 0x04, 0x55, 0x66, 0x77, 0x88};
// Files get command bytes counting up from this one in the order given: A4, A5, A6 and A7 for four
// files.
constexpr std::uint8_t kFirstFileCommand = 0xA4;
constexpr std::uint8_t kBlockCommand = 0xA9;
constexpr std::uint8_t kRequestTail = 0x00;
// A block frame is the command, the tail and 256 data bytes: 258 bytes in all.
constexpr std::size_t kBlockBytes = 256;

// Thrown on any error while flashing and caught once in main, which prints its text on standard
// error.
struct Failure {
    std::string what;
};

// Only these three rates are accepted. Any other number, or text strtol cannot read (which gives
// 0), leads to the usage message.
std::optional<speed_t> speedOf(long baud) {
    switch (baud) {
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return std::nullopt;
    }
}

// Owns the descriptor and closes it when destroyed; copying is deleted, so it is closed once.
class Line {
public:
    explicit Line(int fd) : m_fd(fd) {}
    ~Line() { ::close(m_fd); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Loops because write() may take fewer bytes than asked; a negative return ends the run with a
    // Failure.
    void write(const std::uint8_t *bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(m_fd, bytes, count);
            if (written < 0)
                throw Failure{std::string("write: ") + std::strerror(errno)};
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    // Waits up to kReplyTimeoutMs for one byte. A timeout, a poll error or a read that is not
    // exactly one byte throws.
    std::uint8_t readByte() {
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kReplyTimeoutMs);
        if (polled == 0)
            throw Failure{"no reply within " + std::to_string(kReplyTimeoutMs) + " ms"};
        std::uint8_t byte = 0;
        if (polled < 0 || ::read(m_fd, &byte, 1) != 1)
            throw Failure{std::string("read: ") + std::strerror(errno)};
        return byte;
    }

    // TCIFLUSH drops received bytes not yet read; TCIOFLUSH also drops output not yet sent.
    void purgeInput() { ::tcflush(m_fd, TCIFLUSH); }
    void purgeBoth() { ::tcflush(m_fd, TCIOFLUSH); }

private:
    int m_fd;
};

// Opens the line in raw mode with two stop bits and no modem or flow control. VMIN 1 and VTIME 0
// make a read wait for at least one byte. O_NOCTTY keeps the line from becoming the controlling
// terminal.
int openLine(const char *path, speed_t speed) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw Failure{std::string("open ") + path + ": " + std::strerror(errno)};
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        throw Failure{std::string("tcgetattr: ") + std::strerror(errno)};
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CSTOPB | CLOCAL | CREAD; // 8N2, no modem control
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        throw Failure{std::string("tcsetattr: ") + std::strerror(errno)};
    }
    return fd;
}

// Reads the whole file into memory; a file that cannot be opened throws.
std::vector<std::uint8_t> readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{std::string("cannot read ") + path};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Converts a timeval to seconds; for example, 1 s and 250000 µs gives 1.25.
double processorSeconds(const timeval &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct Usage {
    Clock::time_point wall;
    double userSeconds = 0;
    double systemSeconds = 0;
};

// Samples this process's own user and system time, with the steady clock for wall time.
Usage sampleUsage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return {Clock::now(), processorSeconds(usage.ru_utime), processorSeconds(usage.ru_stime)};
}

// Totals across all files; started and finished bound the whole transfer.
struct Transfer {
    std::uint64_t payloadBytes = 0;
    std::uint64_t blocks = 0;
    Usage started;
    Usage finished;
};

// Everything left on the line is purged before the reply, so the file start's echo is not confused
// with announcement bytes.
void awaitBootModeAndAnswer(Line &line) {
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < kAnnouncementBytesRead; ++i)
        last = line.readByte();
    if (last != kAnnouncementMarker)
        throw Failure{"the announcement's third byte is not 55"};
    line.purgeBoth();
    line.write(kBootModeReply.data(), kBootModeReply.size());
}

// The frame is shared across files and blocks, so the bytes past a short block's data keep what an
// earlier block left there.
void sendFile(Line &line, std::uint8_t command, const std::vector<std::uint8_t> &bytes,
              std::array<std::uint8_t, 2 + kBlockBytes> &frame, Transfer &transfer) {
    // Input is purged before the file start, so the first matching byte read is the echo.
    line.purgeInput();
    const std::array<std::uint8_t, 2> start{command, kRequestTail};
    line.write(start.data(), start.size());
    // Bytes before the echoed command are skipped; a reply that never comes ends in the read
    // timeout.
    while (line.readByte() != command) {
    }

    // As the loader does, an empty file still sends one block, and the bytes past a file's
    // end keep what the block held before.
    std::size_t position = 0;
    do {
        // A 600-byte file goes as blocks of 256, 256 and 88 bytes. The third block's last 168
        // bytes still hold the second block's data. An empty file copies nothing and sends one
        // block.
        const std::size_t count = std::min(kBlockBytes, bytes.size() - position);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), count,
                    frame.begin() + 2);
        position += count;
        // The checksum is the sum of all 256 data bytes, modulo 256, including any held-over tail.
        const auto checksum =
            static_cast<std::uint8_t>(std::accumulate(frame.begin() + 2, frame.end(), 0U));
        line.purgeInput();
        line.write(frame.data(), frame.size());
        // Bytes are skipped until the block command comes back. The very next byte must equal the
        // checksum.
        while (line.readByte() != kBlockCommand) {
        }
        if (line.readByte() != checksum)
            throw Failure{"checksum mismatch in a block"};
        ++transfer.blocks;
    } while (position < bytes.size());
    transfer.payloadBytes += bytes.size();
}

void printUsage(const char *program) {
    std::fprintf(stderr,
                 "Usage: %s PORT BAUD FILE...\n"
                 "Flashes up to four files (command bytes A4, A5, ... in the order given)\n"
                 "to the unit on PORT at BAUD (230400, 460800 or 921600) and prints one JSON\n"
                 "object: payload bytes, blocks, seconds from the first file start to the\n"
                 "last acknowledgement, and this process's user and system time over them.\n",
                 program);
}

} // namespace

int main(int argc, char **argv) {
    constexpr int kFirstFileArgument = 3;
    constexpr int kMostFiles = 4;
    // The command line must hold the port, the rate and one to four files, so argc is 4 to 7.
    if (argc <= kFirstFileArgument || argc > kFirstFileArgument + kMostFiles) {
        printUsage(argv[0]);
        return kExitUsage;
    }
    const std::optional<speed_t> speed = speedOf(std::strtol(argv[2], nullptr, 10));
    if (!speed) {
        printUsage(argv[0]);
        return kExitUsage;
    }
    try {
        std::vector<std::vector<std::uint8_t>> files;
        // All files are read before the port is opened, so an unreadable file fails without
        // touching the line.
        for (int i = kFirstFileArgument; i < argc; ++i)
            files.push_back(readFile(argv[i]));
        Line line(openLine(argv[1], *speed));
        // Stale input and output are dropped before waiting for the announcement.
        line.purgeBoth();
        awaitBootModeAndAnswer(line);

        Transfer transfer;
        // The frame starts with the block command and the tail; its data bytes start at zero,
        // since the remaining array elements are zero-initialised.
        std::array<std::uint8_t, 2 + kBlockBytes> frame{kBlockCommand, kRequestTail};
        // Timing starts after the boot-mode reply, so it covers only the files, as the usage text
        // describes.
        transfer.started = sampleUsage();
        for (std::size_t i = 0; i < files.size(); ++i)
            sendFile(line, static_cast<std::uint8_t>(kFirstFileCommand + i), files[i], frame,
                     transfer);
        transfer.finished = sampleUsage();

        const double seconds =
            std::chrono::duration<double>(transfer.finished.wall - transfer.started.wall).count();
        std::printf("{\"ok\":true,\"payload_bytes\":%llu,\"blocks\":%llu,\"seconds\":%.6f,"
                    "\"user_s\":%.6f,\"system_s\":%.6f}\n",
                    static_cast<unsigned long long>(transfer.payloadBytes),
                    static_cast<unsigned long long>(transfer.blocks), seconds,
                    transfer.finished.userSeconds - transfer.started.userSeconds,
                    transfer.finished.systemSeconds - transfer.started.systemSeconds);
        return 0;
    } catch (const Failure &failure) {
        // On failure only {"ok":false} goes to standard output, and the reason goes to standard
        // error.
        std::printf("{\"ok\":false}\n");
        std::fprintf(stderr, "reference-client: %s\n", failure.what.c_str());
        return kExitFailed;
    }
}
