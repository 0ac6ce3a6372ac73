/*
 * Keeps the unit-sim's observations under a mutex for other threads to read or wait on, and
 * mirrors the run into an output folder. The folder holds transcript.jsonl with one JSON line per
 * entry, one .bin image per file command, and units.jsonl with one line per unit of a fault mix.
 * Requests and sent messages come in through recordRequest and recordSent. These update the
 * current UnitRecord and then go through record, where observe folds each entry into the
 * observations before the entry is written out. A failed write closes the folder and is kept as
 * the failure.
 */
#pragma once

#include "Line.h"
#include "Replies.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace unitsim {

// What the unit has seen and done: the observations, and the output folder's files, each
// flushed as it is written for another process to read while the unit runs. Written by the
// unit's thread, read from any.
class Records {
public:
    using Log = std::function<void(const std::string &line)>;

    explicit Records(Log log) : m_log(std::move(log)) {}

    // What `read` takes from the observations, under the lock.
    template<typename Read> auto inspect(Read read) const {
        std::lock_guard lock(m_mutex);
        return read(m_observations);
    }

    // Makes the folder if needed and starts a new transcript there.
    bool openFolder(const std::filesystem::path &folder, std::string &error) {
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        if (code) {
            error = "cannot make the output folder " + folder.string() + ": " + code.message();
            return false;
        }
        // Images of an earlier run would pass for this run's.
        for (std::uint8_t command = kFirstFileCommand; command <= kLastFileCommand; ++command)
            std::filesystem::remove(imagePath(folder, command), code);
        // Removal errors are ignored, a missing file included; endUnit makes units.jsonl again.
        std::filesystem::remove(folder / kUnitsFileName, code);
        m_transcript.open(folder / kTranscriptFileName, std::ios::binary | std::ios::trunc);
        if (!m_transcript) {
            error = "cannot write " + (folder / kTranscriptFileName).string();
            return false;
        }
        m_folder = folder;
        return true;
    }
    // Clearing the map closes every image stream; an empty m_folder makes every later write return
    // early.
    void closeFolder() {
        m_images.clear();
        m_units.close();
        m_transcript.close();
        m_folder.clear();
    }

    // Gives the entry its number and time, records it, logs `logLine` if any, and returns the
    // entry as recorded.
    TranscriptEntry record(TranscriptEntry entry, const std::string &logLine = {}) {
        update([&](Observations &seen) {
            // Numbers follow the transcript's length, so the first entry is 1 and each next one is
            // one more.
            entry.seq = seen.transcript.size() + 1;
            entry.time =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_startTime);
            // observe may fill entry.number for an opening or closing before the copy is stored,
            // so the returned entry carries it too.
            observe(entry, seen);
            seen.transcript.push_back(entry);
        });
        if (!m_folder.empty())
            writeLine(m_transcript, toJsonLine(entry), kTranscriptFileName);
        if (!logLine.empty())
            log(logLine);
        return entry;
    }

    void recordRequest(const Request &request, const Reaction &reaction) {
        // For a request, checksum holds the reaction's true checksum; block, attempt and command
        // also come from the reaction.
        TranscriptEntry entry{.direction = Direction::In,
                              .kind = request.kind,
                              .bytes = request.bytes,
                              .command = reaction.command,
                              .block = reaction.block,
                              .number = reaction.attempt,
                              .checksum = reaction.trueChecksum};
        std::string line; // for the log
        switch (request.kind) {
        case MessageKind::BootReply:
            entry.ok = std::ranges::equal(request.bytes, kBootReply);
            if (m_unit)
                m_unit->bootReply = true;
            line = *entry.ok ? "boot-mode reply received"
                             : "boot-mode reply wrong: " + hexBytes(request.bytes);
            break;
        case MessageKind::FileStart:
            if (m_unit) {
                auto &file = m_unit->files[*request.command];
                // A new start clears the file's counts but keeps its attempts: the second start
                // leaves attempts 2 and nothing waiting.
                file = {.attempts = file.attempts + 1};
                m_unit->current = request.command;
            }
            writeImage(*request.command, {}, true);
            line = "file " + hexByte(*request.command) + " started (attempt " +
                   std::to_string(*reaction.attempt) + ")";
            break;
        case MessageKind::Block:
            // A block with no started file is recorded with this note and touches no image.
            if (!reaction.command) {
                entry.text = "no file has been started";
                break;
            }
            // Only blocks of the file being received count as waiting for an acknowledgement.
            if (m_unit && m_unit->current == reaction.command)
                ++m_unit->files[*reaction.command].unacknowledged;
            writeImage(*reaction.command, request.blockData(), false);
            break;
        case MessageKind::Reboot:
            if (m_unit) {
                m_unit->current.reset();
                m_unit->reboot = true;
            }
            line = "reboot requested";
            break;
        case MessageKind::Unknown:
            line = "unexpected bytes: " + hexBytes(request.bytes);
            break;
        case MessageKind::Incomplete:
            line = "message cut off after " + std::to_string(request.bytes.size()) + " bytes";
            break;
        default:
            break;
        }
        // The observations' images and counts change inside record, through observe, after the
        // unit record and the image file.
        record(entry, line);
    }

    void recordSent(const TranscriptEntry &entry) {
        if (entry.kind == MessageKind::Ack && m_unit && m_unit->current) {
            auto &file = m_unit->files[*m_unit->current];
            // Floored at zero, and wrongAck stays set once one acknowledgement's checksum differs
            // from the true one.
            file.unacknowledged = std::max(0, file.unacknowledged - 1);
            file.wrongAck = file.wrongAck || entry.checksum != entry.trueChecksum;
        }
        std::string line; // for the log
        if (entry.kind == MessageKind::Announcement)
            line = "announcement sent: " + hexBytes(entry.bytes);
        else if (!entry.fault.empty())
            line = "fault " + entry.fault + ": sent " + hexBytes(entry.bytes);
        record(entry, line);
    }

    // Changes the observations under the lock and wakes whoever waits on them.
    void update(const std::function<void(Observations &)> &change) {
        {
            std::lock_guard lock(m_mutex);
            change(m_observations);
        }
        m_changed.notify_all();
    }
    // The first thing that went wrong inside the unit, kept and logged.
    void fail(const std::string &what) {
        update([&](Observations &seen) {
            if (seen.failure.empty())
                seen.failure = what;
        });
        log("error: " + what);
    }
    void log(const std::string &line) const {
        if (m_log)
            m_log(line);
    }

    // A unit of a fault mix begins (and the one before ends): its line in units.jsonl says
    // which fault it drew, whether it played, and what the unit received.
    void beginUnit(UnitFault fault) {
        // Writes the previous unit's line first, so units.jsonl gets the units in the order they
        // began.
        endUnit();
        m_unit = UnitRecord{.number = ++m_unitCount, .fault = fault};
        log("unit " + std::to_string(m_unitCount) + " begins, with the fault " +
            unitFaultName(fault));
    }
    void endUnit() {
        // Without a folder nothing is written, and the record stays until beginUnit replaces it.
        if (!m_unit || m_folder.empty())
            return;
        nlohmann::ordered_json line{
            {"unit", m_unit->number},           {"fault", unitFaultName(m_unit->fault)},
            {"played", m_unit->played},         {"boot_reply", m_unit->bootReply},
            {"files", nlohmann::json::array()}, {"reboot", m_unit->reboot}};
        // at() below needs an entry for each command: each file in the record had a FileStart
        // whose observe made one. The image holds the blocks since that file's last start.
        for (const auto &[command, file] : m_unit->files) {
            // The unit's blocks of the file: the file has started since the unit began.
            const std::vector<std::uint8_t> image =
                inspect([&](const Observations &seen) { return seen.images.at(command); });
            // Complete means data arrived, no block waits for an acknowledgement, and none was
            // acknowledged with a wrong checksum.
            line["files"].push_back(nlohmann::ordered_json{
                {"command", hexByte(command)},
                {"attempts", file.attempts},
                {"size", image.size()},
                {"sha256", sha256Hex(image)},
                {"complete", !image.empty() && file.unacknowledged == 0 && !file.wrongAck}});
        }
        m_unit.reset();
        // Opened on the first unit line and kept open, so it is truncated once and later lines are
        // appended.
        if (!m_units.is_open())
            m_units.open(m_folder / kUnitsFileName, std::ios::binary | std::ios::trunc);
        writeLine(m_units, line.dump(), kUnitsFileName);
    }
    void unitFaultPlayed() {
        if (m_unit)
            m_unit->played = true;
    }
    // A unit of a fault mix has announced itself and takes nothing but the boot-mode reply.
    bool awaitsBootReply() const { return m_unit && !m_unit->bootReply; }

    bool waitUntil(const std::function<bool(const Observations &)> &condition,
                   std::chrono::milliseconds timeout) const {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before waiting and after each wake-up; false means it still
        // failed when the timeout ran out.
        return m_changed.wait_for(lock, timeout, [&] { return condition(m_observations); });
    }

private:
    static constexpr const char *kTranscriptFileName = "transcript.jsonl";
    static constexpr const char *kUnitsFileName = "units.jsonl";

    struct UnitRecord {
        struct File {
            int attempts = 0;
            // Raised by each block of the current file and lowered by each acknowledgement, never
            // below zero.
            int unacknowledged = 0; // blocks
            bool wrongAck = false;  // a block acknowledged with a wrong checksum
        };
        int number = 0;
        UnitFault fault = UnitFault::None;
        bool played = false;
        bool bootReply = false;
        bool reboot = false;
        std::map<std::uint8_t, File> files;
        std::optional<std::uint8_t> current; // the file being received
    };

    // What an entry tells the observations; an opening or closing is counted here.
    static void observe(TranscriptEntry &entry, Observations &seen) {
        switch (entry.kind) {
        case MessageKind::PortCreated:
        case MessageKind::Vanished:
            // A new port clears the vanished flag and keeps the port's path from the entry's text;
            // a vanished port empties the path.
            seen.vanished = entry.kind == MessageKind::Vanished;
            seen.portPath = seen.vanished ? std::string() : entry.text;
            break;
        case MessageKind::Opened:
            // Openings and closings get their running count as their number: the third opening is
            // recorded with number 3.
            entry.number = ++seen.openings;
            break;
        case MessageKind::Closed:
            entry.number = ++seen.closings;
            break;
        case MessageKind::Line:
            seen.lineSettings = entry.line;
            break;
        case MessageKind::Announcement:
            ++seen.announcements;
            break;
        case MessageKind::BootReply:
            ++seen.bootReplies;
            // Only the flag and whether the reply was right are set here; an entry without ok
            // counts as wrong.
            seen.bootReply = {true, entry.ok.value_or(false)};
            break;
        case MessageKind::FileStart:
            seen.fileStarts.push_back(*entry.command);
            // A restart of a file empties its image, so the image holds only blocks since the last
            // start.
            seen.images[*entry.command].clear();
            break;
        case MessageKind::Block:
            if (entry.command) {
                auto &image = seen.images[*entry.command];
                // Everything after the first two bytes of the block message is the block's data; a
                // block with no command adds nothing.
                image.insert(image.end(), entry.bytes.begin() + 2, entry.bytes.end());
            }
            break;
        case MessageKind::Reboot:
            ++seen.rebootRequests;
            break;
        default:
            break;
        }
    }

    static std::filesystem::path imagePath(const std::filesystem::path &folder,
                                           std::uint8_t command) {
        return folder / (hexByte(command) + ".bin");
    }
    // Lowercase hex, high nibble first: byte 0x3A gives "3a", and a 32-byte SHA-256 digest gives
    // 64 characters.
    static std::string sha256Hex(const std::vector<std::uint8_t> &bytes) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += "0123456789abcdef"[digest[i] >> 4];
            hex += "0123456789abcdef"[digest[i] & 0x0F];
        }
        return hex;
    }

    // fresh truncates; otherwise data is appended to the open stream, which is opened and
    // truncated first if this command has none yet. It is flushed each time for readers outside
    // the process.
    void writeImage(std::uint8_t command, std::span<const std::uint8_t> data, bool fresh) {
        if (m_folder.empty())
            return;
        std::ofstream &image = m_images[command];
        if (fresh || !image.is_open()) {
            image.close();
            image.open(imagePath(m_folder, command), std::ios::binary | std::ios::trunc);
        }
        image.write(reinterpret_cast<const char *>(data.data()),
                    static_cast<std::streamsize>(data.size()));
        image.flush();
        if (!image)
            folderFailed(imagePath(m_folder, command));
    }
    // Any failed write closes the folder, earlier ones included, because the stream's error state
    // sticks.
    void writeLine(std::ofstream &file, const std::string &line, const char *name) {
        file << line << '\n';
        file.flush();
        if (!file)
            folderFailed(m_folder / name);
    }
    // The folder is closed before fail runs, so no later write reaches it or fails again.
    void folderFailed(const std::filesystem::path &file) {
        closeFolder();
        fail("cannot write " + file.string() + "; the output folder is not written any more");
    }

    Log m_log;
    Clock::time_point m_startTime = Clock::now();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Observations m_observations;
    std::filesystem::path m_folder; // empty when nothing is written
    std::ofstream m_transcript;
    std::map<std::uint8_t, std::ofstream> m_images;
    std::ofstream m_units;
    // The current unit of a fault mix; empty outside one.
    std::optional<UnitRecord> m_unit;
    int m_unitCount = 0;
};

} // namespace unitsim
