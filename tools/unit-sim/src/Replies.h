#pragma once

#include "unit-sim/Transcript.h"
#include "unit-sim/UnitOptions.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

namespace unitsim {

inline constexpr std::uint8_t kBootReplyStart = 0xA1;
inline constexpr std::uint8_t kFirstFileCommand = 0xA4;
inline constexpr std::uint8_t kLastFileCommand = 0xA7;
inline constexpr std::uint8_t kRebootCommand = 0xA8;
inline constexpr std::uint8_t kBlockCommand = 0xA9;
inline constexpr std::uint8_t kSecondByte = 0x00; // of every request but the boot reply
inline constexpr std::size_t kBlockDataBytes = 256;
inline constexpr std::uint8_t kBootReply[] = {0xA1, 0x04, 0x55, 0x66, 0x77, 0x88};

inline bool isFileCommand(std::uint8_t byte) {
    return byte >= kFirstFileCommand && byte <= kLastFileCommand;
}

// The sum of the bytes modulo 256.
inline std::uint8_t blockChecksum(std::span<const std::uint8_t> data) {
    return static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u) & 0xFFu);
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

// Splits the loader's byte stream into requests. Messages have no framing: the first byte
// tells a message's length. Bytes that begin no message are handed on as Unknown, and so is a
// start byte followed by anything but 00 (the byte after it is looked at again).
class RequestParser {
public:
    void feed(std::span<const std::uint8_t> bytes, std::vector<Request> &requests) {
        for (std::uint8_t byte : bytes)
            take(byte, requests);
        flushUnknown(requests);
    }
    // Ends a message cut off in the middle (the port closed, or the loader threw away its
    // output); it is handed on as Incomplete.
    void reset(std::vector<Request> &requests) {
        flushUnknown(requests);
        if (!m_pending.empty())
            requests.push_back({MessageKind::Incomplete, std::move(m_pending), std::nullopt});
        m_pending.clear();
    }
    bool isInMessage() const { return !m_pending.empty(); }

private:
    void take(std::uint8_t byte, std::vector<Request> &requests) {
        if (m_pending.empty())
            return startMessage(byte, requests);
        const std::uint8_t first = m_pending.front();
        if (m_pending.size() == 1 && first != kBootReplyStart && byte != kSecondByte) {
            m_unknown.push_back(first);
            m_pending.clear();
            return startMessage(byte, requests);
        }
        m_pending.push_back(byte);
        if (m_pending.size() < m_expectedBytes)
            return;
        const MessageKind kind = first == kBootReplyStart  ? MessageKind::BootReply
                                 : first == kBlockCommand  ? MessageKind::Block
                                 : first == kRebootCommand ? MessageKind::Reboot
                                                           : MessageKind::FileStart;
        requests.push_back({kind, std::move(m_pending),
                            kind == MessageKind::FileStart ? std::optional(first) : std::nullopt});
        m_pending.clear();
    }
    void startMessage(std::uint8_t byte, std::vector<Request> &requests) {
        m_expectedBytes = byte == kBootReplyStart                         ? sizeof kBootReply
                          : isFileCommand(byte) || byte == kRebootCommand ? 2
                          : byte == kBlockCommand                         ? 2 + kBlockDataBytes
                                                                          : 0;
        if (m_expectedBytes == 0)
            return m_unknown.push_back(byte);
        flushUnknown(requests);
        m_pending.push_back(byte);
    }
    void flushUnknown(std::vector<Request> &requests) {
        if (!m_unknown.empty())
            requests.push_back({MessageKind::Unknown, std::move(m_unknown), std::nullopt});
        m_unknown.clear();
    }

    std::vector<std::uint8_t> m_pending; // the message begun
    std::size_t m_expectedBytes = 0;     // its full length
    std::vector<std::uint8_t> m_unknown; // bytes that begin no message
};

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
    std::string fault;                     // the fault that shaped the reaction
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
    UnitFaultPlan next() {
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> block(1, std::max(1, m_mix.latestBlock));
        std::discrete_distribution<int> kind(m_mix.weights.begin() + 1, m_mix.weights.end());
        const bool faultFree = percent(m_random) < m_mix.faultFreePercent;
        // Every draw takes as many numbers, so that a unit's fault does not shift the next ones.
        const auto fault = static_cast<UnitFault>(kind(m_random) + 1);
        const int atBlock = block(m_random);
        return {faultFree ? UnitFault::None : fault, atBlock};
    }

private:
    FaultMix m_mix;
    std::mt19937 m_random;
};

// Decides the replies: an echo for each file start, an acknowledgement with the checksum for
// each block, nothing for the rest; and where the faults apply. Blocks belong to the latest
// file start, until a reboot request.
class ReplyPlanner {
public:
    explicit ReplyPlanner(Faults faults) : m_faults(std::move(faults)) {}

    Reaction react(const Request &request) {
        if (request.kind == MessageKind::FileStart)
            return reactToFileStart(*request.command);
        if (request.kind == MessageKind::Block)
            return reactToBlock(request.blockData());
        if (request.kind == MessageKind::Reboot) {
            m_file.reset(); // the unit restarts: no file is open any more
            m_blocksInFile = 0;
        }
        return {};
    }
    // A new unit of a fault mix: the file count starts again, and `plan` applies.
    void beginUnit(UnitFaultPlan plan) {
        m_plan = plan;
        m_file.reset();
        m_blocksInFile = m_blocksInUnit = 0;
        m_attempts.clear();
        m_alwaysWrong.reset();
    }
    const UnitFaultPlan &plan() const { return m_plan; }

    std::vector<std::uint8_t> randomNoise(int count, std::uint8_t trueChecksum) {
        if (count <= 0)
            return {};
        std::uniform_int_distribution<int> byteValue(0, 255);
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < static_cast<std::size_t>(count)) {
            const auto byte = static_cast<std::uint8_t>(byteValue(m_random));
            if (byte < kFirstFileCommand || byte > kBlockCommand) // no command byte
                bytes.push_back(byte);
        }
        // The stray A9 goes where a byte follows it, so that this byte is what a loader takes
        // for the checksum; a lone noise byte is the A9 itself and the reply's A9 follows it.
        std::uniform_int_distribution<int> position(0, std::max(0, count - 2));
        const auto at = static_cast<std::size_t>(position(m_random));
        bytes[at] = kBlockCommand;
        if (at + 1 < bytes.size() && bytes[at + 1] == trueChecksum)
            bytes[at + 1] = static_cast<std::uint8_t>(trueChecksum ^ 0xFF);
        return bytes;
    }

private:
    Reaction reactToFileStart(std::uint8_t command) {
        m_file = command;
        m_blocksInFile = 0;
        Reaction reaction{.command = command, .attempt = ++m_attempts[command]};
        if (m_faults.noEcho && m_faults.noEcho->matches(command)) {
            reaction.fault = "no_echo";
            return reaction;
        }
        reaction.reply = {command, kSecondByte};
        reaction.noise = noiseFor(reaction);
        return reaction;
    }

    Reaction reactToBlock(std::span<const std::uint8_t> data) {
        Reaction reaction{.command = m_file,
                          .block = ++m_blocksInFile,
                          .trueChecksum = blockChecksum(data),
                          .replyKind = MessageKind::Ack};
        if (unitFaultAt(reaction))
            return reaction;
        const int block = *reaction.block;
        if (m_faults.vanishAfter && m_faults.vanishAfter->matches(m_file, block)) {
            reaction.fault = "vanish_after";
            reaction.vanish = true;
            return reaction;
        }
        if (m_faults.noAckAfter && m_faults.noAckAfter->matches(m_file, block)) {
            reaction.fault = "no_ack_after";
            return reaction;
        }
        std::uint8_t checksum = reaction.sentChecksum.value_or(*reaction.trueChecksum);
        const int attempt = m_file ? m_attempts[*m_file] : 0;
        if (m_faults.wrongChecksum && m_faults.wrongChecksum->matches(m_file, block) &&
            (m_faults.wrongChecksumAttempts == 0 || attempt <= m_faults.wrongChecksumAttempts)) {
            checksum = static_cast<std::uint8_t>(checksum + 1);
            reaction.fault = "wrong_checksum";
        }
        reaction.sentChecksum = checksum;
        reaction.reply = {kBlockCommand, checksum};
        reaction.noise = noiseFor(reaction);
        return reaction;
    }

    // Applies the unit's fault to a block; true when it took the place of the reply.
    bool unitFaultAt(Reaction &reaction) {
        const bool here = ++m_blocksInUnit == m_plan.atBlock;
        if (here && m_plan.fault == UnitFault::WrongChecksumAlways)
            m_alwaysWrong = {m_file, *reaction.block};
        const bool wrong = (here && m_plan.fault == UnitFault::WrongChecksumOnce) ||
                           m_alwaysWrong == std::pair(m_file, *reaction.block);
        if (wrong || (here && m_plan.fault != UnitFault::HalfRate) ||
            (m_plan.fault == UnitFault::HalfRate && m_blocksInUnit == 1))
            reaction.unitFault = m_plan.fault;
        if (wrong) {
            reaction.sentChecksum = static_cast<std::uint8_t>(*reaction.trueChecksum + 1);
            reaction.fault = unitFaultName(m_plan.fault);
            return false;
        }
        if (!here || (m_plan.fault != UnitFault::VanishAndComeBack &&
                      m_plan.fault != UnitFault::Silence && m_plan.fault != UnitFault::Restart))
            return false;
        reaction.fault = unitFaultName(m_plan.fault);
        reaction.vanish = m_plan.fault == UnitFault::VanishAndComeBack;
        return true;
    }

    std::vector<std::uint8_t> noiseFor(const Reaction &reaction) {
        if (!m_faults.noiseBeforeReply)
            return {};
        const NoiseFault &noise = *m_faults.noiseBeforeReply;
        const bool ack = reaction.replyKind == MessageKind::Ack;
        if (noise.onlyBlock ? !ack || !noise.onlyBlock->matches(reaction.command, *reaction.block)
                            : noise.target == NoiseTarget::Acks && !ack)
            return {};
        if (!noise.bytes.empty())
            return noise.bytes;
        return randomNoise(noise.randomCount, reaction.trueChecksum.value_or(0));
    }

    Faults m_faults;
    std::mt19937 m_random{1}; // the same noise every run
    std::optional<std::uint8_t> m_file;
    int m_blocksInFile = 0;
    std::map<std::uint8_t, int> m_attempts;
    UnitFaultPlan m_plan;
    int m_blocksInUnit = 0;
    std::optional<std::pair<std::optional<std::uint8_t>, int>> m_alwaysWrong; // file, block
};

} // namespace unitsim
