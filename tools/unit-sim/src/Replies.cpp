/*
 * Turns the loader's raw bytes into requests and decides how the unit answers each one.
 * RequestParser keeps a begun message in m_pending and stray bytes in m_unknown across feed calls,
 * and hands out Request values in stream order. ReplyPlanner::react then turns each request into a
 * Reaction: an echo, an acknowledgement carrying a checksum, or nothing. To do so it tracks the
 * open file, its block count, how often each command has started, and a block count for the whole
 * unit. The UnitFaultPlan that FaultDraw draws keys on that unit-wide count. beginUnit must come
 * before a unit's blocks for its plan to apply.
 */
#include "Replies.h"

#include <algorithm>
#include <numeric>

namespace unitsim {

namespace {

constexpr std::uint8_t kSecondByte = 0x00; // of every request but the boot reply, and of an echo

// Gives the full length of a message, its start byte included, and 0 for a byte that begins none.
// For example, A9 gives 2 + 256 = 258, A5 gives 2, and A1 gives the size of kBootReply.
std::size_t lengthOfMessageStartingWith(std::uint8_t byte) {
    if (byte == kBootReplyStart)
        return sizeof kBootReply;
    if (isFileCommand(byte) || byte == kRebootCommand)
        return 2;
    return byte == kBlockCommand ? 2 + kBlockDataBytes : 0;
}

// Only reached for bytes whose length is nonzero, so the default case receives just the file
// commands A4 to A7.
MessageKind kindOfMessageStartingWith(std::uint8_t byte) {
    switch (byte) {
    case kBootReplyStart:
        return MessageKind::BootReply;
    case kBlockCommand:
        return MessageKind::Block;
    case kRebootCommand:
        return MessageKind::Reboot;
    default:
        return MessageKind::FileStart;
    }
}

} // namespace

// Stray bytes are flushed at the end of every chunk, so they are not held back for the next one. A
// message that is only partly received stays pending until later bytes complete it or reset is
// called.
void RequestParser::feed(std::span<const std::uint8_t> bytes, std::vector<Request> &requests) {
    for (std::uint8_t byte : bytes)
        take(byte, requests);
    flushUnknown(requests);
}

void RequestParser::reset(std::vector<Request> &requests) {
    flushUnknown(requests);
    if (!m_pending.empty())
        requests.push_back({MessageKind::Incomplete, std::move(m_pending), std::nullopt});
    m_pending.clear();
}

void RequestParser::take(std::uint8_t byte, std::vector<Request> &requests) {
    if (m_pending.empty()) {
        startMessage(byte, requests);
        return;
    }
    const std::uint8_t first = m_pending.front();
    // At the second byte, a message other than the boot reply must see 00. If it does not, its
    // start byte joins the unknown run and the new byte is tried as a start. For example, A5 A9 00
    // reports A5 as Unknown and begins a block at A9; the same check applies to the byte after a
    // block's A9.
    if (m_pending.size() == 1 && first != kBootReplyStart && byte != kSecondByte) {
        m_unknown.push_back(first);
        m_pending.clear();
        startMessage(byte, requests);
        return;
    }
    m_pending.push_back(byte);
    if (m_pending.size() < m_expectedBytes)
        return;
    const MessageKind kind = kindOfMessageStartingWith(first);
    // Only a file start carries its command, which reactToFileStart reads through react.
    requests.push_back({kind, std::move(m_pending),
                        kind == MessageKind::FileStart ? std::optional(first) : std::nullopt});
    m_pending.clear();
}

// Consecutive bytes that start nothing collect into one Unknown request. A valid start flushes
// that run first, so the Unknown request comes before the message that follows it.
void RequestParser::startMessage(std::uint8_t byte, std::vector<Request> &requests) {
    m_expectedBytes = lengthOfMessageStartingWith(byte);
    if (m_expectedBytes == 0) {
        m_unknown.push_back(byte);
        return;
    }
    flushUnknown(requests);
    m_pending.push_back(byte);
}

void RequestParser::flushUnknown(std::vector<Request> &requests) {
    if (!m_unknown.empty())
        requests.push_back({MessageKind::Unknown, std::move(m_unknown), std::nullopt});
    m_unknown.clear();
}

// Sums the bytes in unsigned arithmetic and keeps the low byte; for example, FF and 02 sum to
// 0x101, which gives 01.
std::uint8_t blockChecksum(std::span<const std::uint8_t> data) {
    return static_cast<std::uint8_t>(std::accumulate(data.begin(), data.end(), 0u) & 0xFFu);
}

ReplyPlanner::ReplyPlanner(Faults faults, std::uint32_t randomSeed)
    : m_faults(std::move(faults)), m_random(randomSeed) {}

// A reboot clears the open file and its block count but keeps m_attempts, so a file started again
// after a reboot continues its attempt count.
Reaction ReplyPlanner::react(const Request &request) {
    switch (request.kind) {
    case MessageKind::FileStart:
        return reactToFileStart(*request.command);
    case MessageKind::Block:
        return reactToBlock(request.blockData());
    case MessageKind::Reboot:
        m_file.reset(); // the unit restarts: no file is open any more
        m_blocksInFile = 0;
        return {};
    default:
        return {};
    }
}

Reaction ReplyPlanner::reactToFileStart(std::uint8_t command) {
    m_file = command;
    m_blocksInFile = 0;
    Reaction reaction;
    reaction.command = command;
    // The first start of a command yields attempt 1. A matching noEcho fault returns the reaction
    // with an empty reply, which means no answer.
    reaction.attempt = ++m_attempts[command];
    if (m_faults.noEcho && m_faults.noEcho->matches(command)) {
        reaction.fault = "no_echo";
        return reaction;
    }
    reaction.reply = {command, kSecondByte};
    reaction.noise = noiseFor(reaction);
    return reaction;
}

const char *unitFaultName(UnitFault fault) {
    constexpr const char *kNames[] = {"none",
                                      "wrong_checksum_once",
                                      "wrong_checksum_always",
                                      "vanish_and_come_back",
                                      "silence",
                                      "restart",
                                      "noise_before_announcement",
                                      "half_rate"};
    static_assert(std::size(kNames) == kUnitFaultKinds);
    // The names are indexed by the enum's integer value, so their order must follow UnitFault; the
    // static_assert checks only that the count matches.
    return kNames[static_cast<int>(fault)];
}

UnitFaultPlan FaultDraw::next() {
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> block(1, std::max(1, m_mix.latestBlock));
    // Weight 0 is skipped and 1 is added to the drawn index, so a drawn kind is never None. For
    // example, with faultFreePercent 30, the draws 0 to 29 give None.
    std::discrete_distribution<int> kind(m_mix.weights.begin() + 1, m_mix.weights.end());
    const bool faultFree = percent(m_random) < m_mix.faultFreePercent;
    // Every draw takes as many numbers, so that a unit's fault does not shift the next ones.
    const auto fault = static_cast<UnitFault>(kind(m_random) + 1);
    const int atBlock = block(m_random);
    return {faultFree ? UnitFault::None : fault, atBlock};
}

// Unlike a reboot, this clears the attempt counts and the remembered always-wrong block as well.
void ReplyPlanner::beginUnit(UnitFaultPlan plan) {
    m_plan = plan;
    m_file.reset();
    m_blocksInFile = 0;
    m_attempts.clear();
    m_blocksInUnit = 0;
    m_alwaysWrong.reset();
}

// Applies the unit's fault to a block; true when it took the place of the reply.
bool ReplyPlanner::unitFaultAt(Reaction &reaction) {
    // Counts blocks across every file of the unit. With atBlock 3, the unit's third block is where
    // the fault falls, whichever file that block belongs to.
    const bool here = ++m_blocksInUnit == m_plan.atBlock;
    if (here && m_plan.fault == UnitFault::WrongChecksumAlways)
        m_alwaysWrong = {m_file, *reaction.block};
    const bool wrong = (here && m_plan.fault == UnitFault::WrongChecksumOnce) ||
                       m_alwaysWrong == std::pair(m_file, *reaction.block);
    // The unit's fault is marked on every wrong block and at the planned block. HalfRate is marked
    // only on the unit's first block.
    if (wrong || (here && m_plan.fault != UnitFault::HalfRate) ||
        (m_plan.fault == UnitFault::HalfRate && m_blocksInUnit == 1))
        reaction.unitFault = m_plan.fault;
    if (wrong) {
        // Adding 1 wraps FF to 00. Returning false lets reactToBlock send the altered value, which
        // it picks up through value_or.
        reaction.sentChecksum = static_cast<std::uint8_t>(*reaction.trueChecksum + 1);
        reaction.fault = unitFaultName(m_plan.fault);
        return false;
    }
    // Only these three faults replace the reply; reactToBlock then returns with an empty reply,
    // and only VanishAndComeBack sets vanish.
    if (!here || (m_plan.fault != UnitFault::VanishAndComeBack &&
                  m_plan.fault != UnitFault::Silence && m_plan.fault != UnitFault::Restart))
        return false;
    reaction.fault = unitFaultName(m_plan.fault);
    reaction.vanish = m_plan.fault == UnitFault::VanishAndComeBack;
    return true;
}

Reaction ReplyPlanner::reactToBlock(std::span<const std::uint8_t> data) {
    Reaction reaction;
    reaction.command = m_file;
    reaction.block = ++m_blocksInFile;
    reaction.trueChecksum = blockChecksum(data);
    reaction.replyKind = MessageKind::Ack;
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
    // Starts from a checksum the unit fault may already have changed, so a matching wrongChecksum
    // fault adds another 1: a true checksum of 10 is sent as 12.
    std::uint8_t checksum = reaction.sentChecksum.value_or(*reaction.trueChecksum);
    // A block with no open file counts as attempt 0. A wrongChecksumAttempts of 0 applies the
    // fault on every attempt; a value of 2 applies it on the first two starts of the file.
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

std::vector<std::uint8_t> ReplyPlanner::noiseFor(const Reaction &reaction) {
    if (!m_faults.noiseBeforeReply)
        return {};
    const NoiseFault &noise = *m_faults.noiseBeforeReply;
    const bool ack = reaction.replyKind == MessageKind::Ack;
    // onlyBlock limits noise to acknowledgements of that one block. Otherwise an Acks target skips
    // echoes.
    if (noise.onlyBlock) {
        if (!ack || !noise.onlyBlock->matches(reaction.command, *reaction.block))
            return {};
    } else if ((noise.target == NoiseTarget::Echoes && ack) ||
               (noise.target == NoiseTarget::Acks && !ack)) {
        return {};
    }
    if (!noise.bytes.empty())
        return noise.bytes;
    // Configured bytes take precedence over randomCount. An echo has no checksum, so 0 is passed
    // for it.
    return randomNoise(noise.randomCount, reaction.trueChecksum.value_or(0));
}

std::vector<std::uint8_t> ReplyPlanner::randomNoise(int count, std::uint8_t trueChecksum) {
    if (count <= 0)
        return {};
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::vector<std::uint8_t> bytes;
    // Drawn bytes from A4 through A9 are rejected; 250 of the 256 values are kept.
    while (bytes.size() < static_cast<std::size_t>(count)) {
        const auto byte = static_cast<std::uint8_t>(byteValue(m_random));
        if (byte < kFirstFileCommand || byte > kBlockCommand) // no command byte
            bytes.push_back(byte);
    }
    // The stray A9 goes where a byte follows it, so that this byte is what a loader takes for
    // the checksum; a lone noise byte is the A9 itself and the reply's A9 follows it.
    std::uniform_int_distribution<int> position(0, std::max(0, count - 2));
    const auto at = static_cast<std::size_t>(position(m_random));
    bytes[at] = kBlockCommand;
    // The byte after the A9 is flipped if it equals the true checksum; for example, 3C becomes C3.
    if (at + 1 < bytes.size() && bytes[at + 1] == trueChecksum)
        bytes[at + 1] = static_cast<std::uint8_t>(trueChecksum ^ 0xFF);
    return bytes;
}

} // namespace unitsim
