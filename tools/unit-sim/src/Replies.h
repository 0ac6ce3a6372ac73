#pragma once

#include "unit-sim/Transcript.h"
#include "unit-sim/UnitOptions.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace unitsim {

inline constexpr std::uint8_t kBootReplyStart = 0xA1;
inline constexpr std::uint8_t kFirstFileCommand = 0xA4;
inline constexpr std::uint8_t kLastFileCommand = 0xA7;
inline constexpr std::uint8_t kRebootCommand = 0xA8;
inline constexpr std::uint8_t kBlockCommand = 0xA9;
inline constexpr std::size_t kBlockDataBytes = 256;
inline constexpr std::uint8_t kBootReply[] = {0xA1, 0x04, 0x55, 0x66, 0x77, 0x88};

inline bool isFileCommand(std::uint8_t byte) {
    return byte >= kFirstFileCommand && byte <= kLastFileCommand;
}

// One message from the loader, or bytes that make none.
struct Request {
    MessageKind kind = MessageKind::Unknown; // BootReply, FileStart, Block, Reboot, Unknown,
                                             // Incomplete
    std::vector<std::uint8_t> bytes;         // all of it, header included
    std::optional<std::uint8_t> command;     // of a file start

    std::span<const std::uint8_t> blockData() const {
        return std::span<const std::uint8_t>(bytes).subspan(2);
    }
};

// Splits the loader's byte stream into requests. Messages have no framing, so a message is
// known by its first byte: A1 takes five more bytes (the boot reply), A4..A7 and A8 one more
// (00), A9 one more (00) and then 256 data bytes. Bytes that begin no message are handed on
// as Unknown; a start byte followed by anything but 00 counts as Unknown too, and the byte
// after it is looked at again.
class RequestParser {
public:
    void feed(std::span<const std::uint8_t> bytes, std::vector<Request> &requests);
    // Ends a message cut off in the middle (the port closed, or the loader threw away its
    // output); it is handed on as Incomplete.
    void reset(std::vector<Request> &requests);
    bool isInMessage() const { return !m_pending.empty(); }

private:
    void take(std::uint8_t byte, std::vector<Request> &requests);
    void startMessage(std::uint8_t byte, std::vector<Request> &requests);
    void flushUnknown(std::vector<Request> &requests);

    std::vector<std::uint8_t> m_pending; // the message begun
    std::size_t m_expectedBytes = 0;     // its full length
    std::vector<std::uint8_t> m_unknown; // bytes that begin no message
};

// The sum of the bytes modulo 256.
std::uint8_t blockChecksum(std::span<const std::uint8_t> data);

// How the unit answers one request.
struct Reaction {
    // The request as the unit places it.
    std::optional<std::uint8_t> command;      // the file it belongs to
    std::optional<int> block;                 // from 1 within the file attempt
    std::optional<int> attempt;               // of a file start: how often this file has started
    std::optional<std::uint8_t> trueChecksum; // of a block's data

    // What to send back; nothing when `reply` is empty.
    std::vector<std::uint8_t> noise;
    std::vector<std::uint8_t> reply;
    MessageKind replyKind = MessageKind::Echo;
    std::optional<std::uint8_t> sentChecksum;

    std::string fault;                     // the fault on demand that shaped the reaction
    bool vanish = false;                   // close the unit's side instead of answering
    UnitFault unitFault = UnitFault::None; // the unit's fault, when it played here
};

// The fault a unit of a fault mix plays, and at which of its blocks.
struct UnitFaultPlan {
    UnitFault fault = UnitFault::None;
    int atBlock = 1;
};

// Draws each unit's fault from a seeded generator.
class FaultDraw {
public:
    explicit FaultDraw(const FaultMix &mix) : m_mix(mix), m_random(mix.seed) {}
    UnitFaultPlan next();

private:
    FaultMix m_mix;
    std::mt19937 m_random;
};

// Decides the replies: an echo for each file start, an acknowledgement with the checksum for
// each block, nothing for the rest; and where the faults on demand apply. Keeps track of the
// file that blocks belong to: the latest file start, until a reboot request.
class ReplyPlanner {
public:
    ReplyPlanner(Faults faults, std::uint32_t randomSeed);

    Reaction react(const Request &request);
    // A new unit of a fault mix: the file count starts again, and `plan` applies.
    void beginUnit(UnitFaultPlan plan);
    const UnitFaultPlan &plan() const { return m_plan; }
    std::vector<std::uint8_t> randomNoise(int count, std::uint8_t trueChecksum);

private:
    Reaction reactToFileStart(std::uint8_t command);
    Reaction reactToBlock(std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> noiseFor(const Reaction &reaction);
    bool unitFaultAt(Reaction &reaction);

    Faults m_faults;
    std::mt19937 m_random;
    std::optional<std::uint8_t> m_file;
    int m_blocksInFile = 0;
    std::map<std::uint8_t, int> m_attempts;
    UnitFaultPlan m_plan;
    int m_blocksInUnit = 0;
    std::optional<std::pair<std::optional<std::uint8_t>, int>> m_alwaysWrong; // file, block
};

} // namespace unitsim
