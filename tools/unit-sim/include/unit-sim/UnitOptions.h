#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unitsim {

// Block `block` (from 1 within one attempt of a file) of the file `command`, or of every file.
struct BlockSelector {
    std::optional<std::uint8_t> command;
    int block = 1;

    bool matches(std::optional<std::uint8_t> fileCommand, int blockNumber) const {
        return blockNumber == block && (!command || command == fileCommand);
    }
};

// The file `command`, or every file.
struct FileSelector {
    std::optional<std::uint8_t> command;

    bool matches(std::optional<std::uint8_t> fileCommand) const {
        return !command || command == fileCommand;
    }
};

enum class NoiseTarget { AllReplies, Acks };

// Bytes sent just before a reply, as a noisy line would deliver them.
struct NoiseFault {
    // Sent as given; when empty, `randomCount` random bytes are sent instead, none of them a
    // command byte (A4..A9) except one stray A9 that is followed by a byte other than the
    // true checksum, so that a loader taking it for the acknowledgement sees a mismatch.
    std::vector<std::uint8_t> bytes;
    int randomCount = 8;
    NoiseTarget target = NoiseTarget::AllReplies;
    std::optional<BlockSelector> onlyBlock; // only before the acknowledgement of this block
};

// Faults on demand. Each applies every time its selector matches.
struct Faults {
    std::optional<NoiseFault> noiseBeforeReply;
    std::optional<BlockSelector> wrongChecksum; // acknowledge with the true checksum + 1
    std::optional<FileSelector> noEcho;         // do not answer the file start
    std::optional<BlockSelector> noAckAfter;    // take the block, do not acknowledge it
    std::optional<BlockSelector> vanishAfter;   // take the block, then close the port
    int wrongChecksumAttempts = 0; // the wrong checksum only in a file's first this many attempts
};

// A fault a unit of a fault mix plays, at one block of the unit (counted over all its files).
enum class UnitFault {
    None,
    WrongChecksumOnce,       // that block acknowledged with a wrong checksum, its retry right
    WrongChecksumAlways,     // that block of that file, in every attempt
    VanishAndComeBack,       // the port closes after that block, and is back a moment later
    Silence,                 // no reply from that block on, until the port closes
    Restart,                 // that block unanswered, then a new announcement: a new unit
    NoiseBeforeAnnouncement, // random bytes just before the announcement
    HalfRate,                // every block acknowledged a block's time late
};
inline constexpr int kUnitFaultKinds = static_cast<int>(UnitFault::HalfRate) + 1;
const char *unitFaultName(UnitFault fault); // "none", "wrong_checksum_once", ...

// Faults unit by unit: each announcement that follows a boot-mode reply begins a new unit,
// which draws a fault or none. The same seed draws the same faults in the same order.
struct FaultMix {
    std::uint32_t seed = 1;
    int faultFreePercent = 50; // how many units of a hundred play no fault
    // How often each fault is drawn against the others (indexed by UnitFault; None's unused).
    std::array<int, kUnitFaultKinds> weights = {0, 1, 1, 1, 1, 1, 1, 1};
    int latestBlock = 4; // the fault's block is drawn from 1 to this
};

enum class AnnounceMode {
    AfterDelay, // `announceDelay` after the loader has opened and configured the port
    Manual      // only when told to (SimulatedUnit::announceNow())
};

struct UnitOptions {
    // Sent when the unit starts in boot mode; the loader knows it by more than three bytes
    // with 55 third.
    std::vector<std::uint8_t> announcement = {0x07, 0x82, 0x55, 0x00};
    AnnounceMode announceMode = AnnounceMode::AfterDelay;
    std::chrono::milliseconds announceDelay{500};
    bool announceEachOpening = true;  // or only at the first opening
    bool requireExpectedLine = false; // silent unless the line is the loader's (isLoaderLine())
    bool pace = false; // bytes pass no faster than the line's baud rate, at 11 bits a byte
    std::chrono::milliseconds replyDelay{0}; // before every echo and acknowledgement
    Faults faults;
    // A4.bin ... A7.bin, transcript.jsonl (and units.jsonl with a fault mix) go here.
    std::filesystem::path outputFolder;
    std::optional<FaultMix> faultMix;
    std::filesystem::path linkPath; // also a symlink to the port, removed at the end
    // Readable lines about what happens, on the unit's thread (or the one that asked it to
    // vanish or come back).
    std::function<void(const std::string &line)> log;
    // The port's path whenever a port has been made (at start, at each come-back).
    std::function<void(const std::string &portPath)> portReady;
};

} // namespace unitsim
