#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace unitsim {

enum class Parity { None, Even, Odd, Mark, Space };
enum class FlowControl { None, Hardware, Software, HardwareAndSoftware };

// The serial line settings that the program on the other side of the port has set. On Linux
// a pseudo-terminal always has 8 data bits and no parity (its driver forces them), so only
// the baud rate, the stop bits and the flow control show what that program asked for.
struct LineSettings {
    std::uint32_t baudRate = 0; // bits per second; 0 when the line is hung up
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    FlowControl flowControl = FlowControl::None;
    bool raw = false; // no line editing, echo, signal characters or byte translation

    bool operator==(const LineSettings &) const = default;
};

// The loader's line: 8 data bits, no parity, two stop bits, no flow control, the rate of one
// of its link types.
bool isLoaderLine(const LineSettings &line);
// "460800 baud, 8 data bits, no parity, 2 stop bits, no flow control" (", not raw" added
// when bytes would be edited or echoed).
std::string describe(const LineSettings &line);

enum class Direction {
    In,   // from the loader to the unit
    Out,  // from the unit to the loader
    Event // something the unit noticed or did that is not a message
};

enum class MessageKind {
    // In
    BootReply,  // A1 04 55 66 77 88 (`ok` tells whether it was exactly that)
    FileStart,  // c 00
    Block,      // A9 00 + 256 data bytes
    Reboot,     // A8 00
    Unknown,    // bytes that start no message
    Incomplete, // the start of a message that was cut off (port closed or output purged)
    // Out
    Announcement,
    Echo,
    Ack,
    Noise,
    // Event
    PortCreated, // a pseudo-terminal was made; `text` holds its path
    Opened,      // the loader opened the port; `number` counts the openings
    Line,        // the line settings the loader set; `line` holds them
    Purge,       // the loader purged its queues; `text` is "input", "output" or "both"
    Closed,      // the loader closed the port
    Silent,      // the unit did not answer; `text` says why
    Fault,       // a fault suppressed a reply; `fault` names it
    Dropped,     // bytes still waiting to be sent when the port closed
    Vanished,    // the unit closed its side of the port
};

struct TranscriptEntry {
    std::uint64_t seq = 0;             // 1, 2, 3 ... in the order of the transcript
    std::chrono::microseconds time{0}; // since the unit started
    Direction direction = Direction::Event;
    MessageKind kind = MessageKind::Unknown;
    std::vector<std::uint8_t> bytes;          // the message's bytes as they passed the line
    std::optional<std::uint8_t> command;      // file command byte A4..A7
    std::optional<int> block;                 // block number within one file attempt, from 1
    std::optional<int> number;                // attempt of a file start, count of an opening
    std::optional<std::uint8_t> checksum;     // of a block received, or sent in an ack
    std::optional<std::uint8_t> trueChecksum; // an ack's checksum of the data received
    std::optional<bool> ok; // boot reply: exactly A1 04 55 66 77 88; line: the loader's line
    std::optional<LineSettings> line;
    std::string fault; // the fault that shaped this entry
    std::string text;
};

const char *directionName(Direction direction); // "in", "out", "event"
const char *kindName(MessageKind kind);         // "boot_reply", "file_start", "block", ...
std::string hexByte(std::uint8_t byte);         // "A9"
std::string hexBytes(std::span<const std::uint8_t> bytes); // "A9 00 1F"

// One JSON object without a line break, for example
// {"seq":7,"t_ms":12.345,"dir":"out","kind":"ack","command":"A4","block":1,
//  "checksum":"3C","true_checksum":"3C","bytes":"A9 3C"}
std::string toJsonLine(const TranscriptEntry &entry);

struct BootReplySeen {
    bool received = false;
    bool correct = false; // exactly A1 04 55 66 77 88
};

// What the unit has seen and done so far.
struct Observations {
    std::string portPath;                     // the current pseudo-terminal's path
    bool vanished = false;                    // its side is closed now (until a come-back)
    int openings = 0;                         // times the loader opened the port
    int closings = 0;                         // times it closed it
    std::optional<LineSettings> lineSettings; // the latest line settings the loader set
    int announcements = 0;
    int bootReplies = 0;
    BootReplySeen bootReply;
    std::vector<std::uint8_t> fileStarts;                     // command bytes, in order of arrival
    std::map<std::uint8_t, std::vector<std::uint8_t>> images; // latest attempt per command
    int rebootRequests = 0;
    std::vector<TranscriptEntry> transcript;
    std::string failure; // the first thing that went wrong inside the unit, empty if none

    int blockCount(std::uint8_t command) const {
        auto it = images.find(command);
        return it == images.end() ? 0 : static_cast<int>(it->second.size() / 256);
    }
};

} // namespace unitsim
