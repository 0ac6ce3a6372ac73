/*
 * Formats transcript entries as JSON lines and keeps the Records state: observations changed under
 * a mutex, a record of the current fault-mix unit, and the output folder's transcript, per-file
 * images and units.jsonl. recordRequest updates the observations and the unit record, writes the
 * image file, then records the entry and logs. recordSent settles acknowledgements before
 * recording. A failed write closes the folder, so later calls record only in memory, and the first
 * failure is kept.
 */
#include "Records.h"

#include "unit-sim/HexBytes.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

namespace unitsim {

namespace fs = std::filesystem;

namespace {

constexpr const char *kTranscriptFileName = "transcript.jsonl";
constexpr const char *kUnitsFileName = "units.jsonl";
// In the order of MessageKind.
constexpr const char *kKindNames[] = {
    "boot_reply", "file_start", "block", "reboot",       "unknown", "incomplete", "announcement",
    "echo",       "ack",        "noise", "port_created", "opened",  "line",       "purge",
    "closed",     "silent",     "fault", "dropped",      "vanished"};
// Fails the build when a MessageKind is added without a name here; the names must also stay in
// enum order, since kindName indexes by the enum's value.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(MessageKind::Vanished) + 1);

// One image per file command, named by its hex byte, so a restart of the same file reuses the same
// path.
fs::path imagePath(const fs::path &folder, std::uint8_t command) {
    return folder / (hexByte(command) + ".bin");
}

// Lowercase hex of the SHA-256 digest, high nibble first: a byte 0x3A gives "3a", and the 32-byte
// digest gives 64 characters.
std::string sha256Hex(const std::vector<std::uint8_t> &bytes) {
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

} // namespace

const char *directionName(Direction direction) {
    constexpr const char *kNames[] = {"in", "out", "event"};
    return kNames[static_cast<int>(direction)];
}

const char *kindName(MessageKind kind) {
    return kKindNames[static_cast<int>(kind)];
}

std::string toJsonLine(const TranscriptEntry &entry) {
    // Fields in a fixed order, so that a line reads the same every time.
    nlohmann::ordered_json json;
    json["seq"] = entry.seq;
    // Microseconds shown as milliseconds with a fraction: 1500 microseconds become 1.5.
    json["t_ms"] = static_cast<double>(entry.time.count()) / 1000.0;
    json["dir"] = directionName(entry.direction);
    json["kind"] = kindName(entry.kind);
    if (entry.command)
        json["command"] = hexByte(*entry.command);
    if (entry.block)
        json["block"] = *entry.block;
    if (entry.number)
        json["number"] = *entry.number;
    if (entry.checksum)
        json["checksum"] = hexByte(*entry.checksum);
    if (entry.trueChecksum)
        json["true_checksum"] = hexByte(*entry.trueChecksum);
    if (entry.ok)
        json["ok"] = *entry.ok;
    if (entry.line) {
        json["baud"] = entry.line->baudRate;
        json["data_bits"] = entry.line->dataBits;
        json["parity"] = parityName(entry.line->parity);
        json["stop_bits"] = entry.line->stopBits;
        json["flow"] = flowControlName(entry.line->flowControl);
        json["raw"] = entry.line->raw;
    }
    if (!entry.fault.empty())
        json["fault"] = entry.fault;
    if (!entry.text.empty())
        json["text"] = entry.text;
    if (!entry.bytes.empty())
        json["bytes"] = hexBytes(entry.bytes);
    // Texts come from the loader's bytes too: ones that are not UTF-8 are replaced, not fatal.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Records::openFolder(const fs::path &folder, std::string &error) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot make the output folder " + folder.string() + ": " + code.message();
        return false;
    }
    // Images of an earlier run would pass for this run's.
    for (std::uint8_t command = kFirstFileCommand; command <= kLastFileCommand; ++command)
        fs::remove(imagePath(folder, command), code);
    // Removal errors are ignored, a missing file included; the first endUnit makes units.jsonl
    // again.
    fs::remove(folder / kUnitsFileName, code);
    m_transcript.open(folder / kTranscriptFileName, std::ios::binary | std::ios::trunc);
    if (!m_transcript) {
        error = "cannot write " + (folder / kTranscriptFileName).string();
        return false;
    }
    m_folder = folder;
    return true;
}

// Clearing the map closes every image stream; with m_folder empty, later writes are skipped until
// openFolder runs again.
void Records::closeFolder() {
    m_images.clear();
    m_units.close();
    if (m_transcript.is_open())
        m_transcript.close();
    m_folder.clear();
}

// The folder is closed before the failure is reported, so no later write reaches it or fails
// again.
void Records::folderFailed(const fs::path &file) {
    closeFolder();
    fail("cannot write " + file.string() + "; the output folder is not written any more");
}

// fresh truncates the file and starts it again; FileStart calls it with no data and fresh set,
// which leaves an empty file for a file that gets no blocks.
void Records::writeImage(std::uint8_t command, std::span<const std::uint8_t> data, bool fresh) {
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

TranscriptEntry Records::event(MessageKind kind, std::string text) {
    TranscriptEntry entry;
    entry.kind = kind;
    entry.text = std::move(text);
    return entry;
}

// Number and time are set under the lock, so entries in the observations appear in seq order; the
// file write happens after the lock is released.
void Records::record(TranscriptEntry entry) {
    update([&](Observations &seen) {
        entry.seq = m_nextSeq++;
        entry.time =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_startTime);
        seen.transcript.push_back(entry);
    });
    if (m_folder.empty())
        return;
    m_transcript << toJsonLine(entry) << '\n';
    m_transcript.flush();
    if (!m_transcript)
        folderFailed(m_folder / kTranscriptFileName);
}

// Order matters to readers: the observations change first, then the unit record and the image
// file, then the transcript entry and the log line.
void Records::recordRequest(const Request &request, const Reaction &reaction) {
    TranscriptEntry entry = event(request.kind);
    entry.direction = Direction::In;
    entry.bytes = request.bytes;
    entry.command = reaction.command;
    entry.block = reaction.block;
    entry.number = reaction.attempt;
    entry.checksum = reaction.trueChecksum;
    const bool block = request.kind == MessageKind::Block;
    update([&](Observations &seen) {
        switch (request.kind) {
        case MessageKind::BootReply:
            entry.ok = std::ranges::equal(request.bytes, kBootReply);
            ++seen.bootReplies;
            seen.bootReply = {true, *entry.ok, request.bytes};
            break;
        case MessageKind::FileStart:
            seen.fileStarts.push_back(*request.command);
            // A FileStart request must carry its command; a new start empties the file's image, so
            // the image holds only blocks since the last start.
            seen.images[*request.command].clear();
            break;
        case MessageKind::Block:
            if (reaction.command) {
                auto &image = seen.images[*reaction.command];
                // Everything after the first two bytes of the message is appended as the block's
                // data.
                image.insert(image.end(), request.bytes.begin() + 2, request.bytes.end());
            } else {
                entry.text = "no file has been started";
            }
            break;
        case MessageKind::Reboot:
            ++seen.rebootRequests;
            break;
        default:
            break;
        }
    });
    trackUnit(request, reaction);
    // A start truncates the image file; a block appends its data to the file of the command it
    // went to.
    if (request.kind == MessageKind::FileStart)
        writeImage(*request.command, {}, true);
    else if (block && reaction.command)
        writeImage(*reaction.command, request.blockData(), false);
    record(entry);
    switch (request.kind) {
    case MessageKind::BootReply:
        log(*entry.ok ? "boot-mode reply received"
                      : "boot-mode reply wrong: " + hexBytes(request.bytes));
        break;
    case MessageKind::FileStart:
        log("file " + hexByte(*request.command) + " started (attempt " +
            std::to_string(*reaction.attempt) + ")");
        break;
    case MessageKind::Reboot:
        log("reboot requested");
        break;
    case MessageKind::Unknown:
        log("unexpected bytes: " + hexBytes(request.bytes));
        break;
    case MessageKind::Incomplete:
        log("message cut off after " + std::to_string(request.bytes.size()) + " bytes");
        break;
    default:
        break;
    }
}

void Records::recordSent(const TranscriptEntry &entry) {
    // An acknowledgement is charged to the file being received, if any; after a reboot there is
    // none.
    if (entry.kind == MessageKind::Ack && m_unit && m_unit->current) {
        auto &file = m_unit->files[*m_unit->current];
        // Floored at zero: two acknowledgements for one block leave 0, not -1.
        file.unacknowledged = std::max(0, file.unacknowledged - 1);
        // Sticky: one acknowledgement whose sent checksum differs from the true one marks the
        // file, even if later ones are right.
        file.wrongAck = file.wrongAck || entry.checksum != entry.trueChecksum;
    }
    const bool announcement = entry.kind == MessageKind::Announcement;
    if (announcement)
        update([](Observations &seen) { ++seen.announcements; });
    record(entry);
    if (announcement)
        log("announcement sent: " + hexBytes(entry.bytes));
    else if (!entry.fault.empty())
        log("fault " + entry.fault + ": sent " + hexBytes(entry.bytes));
}

void Records::trackUnit(const Request &request, const Reaction &reaction) {
    if (!m_unit)
        return;
    UnitRecord &unit = *m_unit;
    switch (request.kind) {
    case MessageKind::BootReply:
        unit.bootReply = true;
        break;
    case MessageKind::FileStart: {
        UnitRecord::File &file = unit.files[*request.command];
        // A restart keeps only the count of attempts: the second start of a file leaves attempts
        // 2, with an empty image and no blocks waiting.
        const int attempts = file.attempts + 1;
        file = {};
        file.attempts = attempts;
        unit.current = request.command;
        break;
    }
    case MessageKind::Block:
        // Blocks count only for the file the unit is receiving; a block the reaction put elsewhere
        // is left out of this unit's record.
        if (unit.current && reaction.command == unit.current) {
            auto &file = unit.files[*unit.current];
            file.image.insert(file.image.end(), request.bytes.begin() + 2, request.bytes.end());
            ++file.unacknowledged;
        }
        break;
    case MessageKind::Reboot:
        unit.current.reset();
        unit.reboot = true;
        break;
    default:
        break;
    }
}

void Records::beginUnit(UnitFault fault) {
    // Writes the line of the unit before, if there is one and a folder.
    endUnit();
    m_unit.emplace();
    m_unit->number = ++m_unitCount;
    m_unit->fault = fault;
    log("unit " + std::to_string(m_unitCount) + " begins, with the fault " + unitFaultName(fault));
}

void Records::unitFaultPlayed() {
    if (m_unit)
        m_unit->played = true;
}

void Records::endUnit() {
    if (!m_unit || m_folder.empty())
        return;
    nlohmann::ordered_json line{
        {"unit", m_unit->number},           {"fault", unitFaultName(m_unit->fault)},
        {"played", m_unit->played},         {"boot_reply", m_unit->bootReply},
        {"files", nlohmann::json::array()}, {"reboot", m_unit->reboot}};
    // A file is complete when it got data, every block was acknowledged, and no acknowledgement
    // carried a wrong checksum.
    for (const auto &[command, file] : m_unit->files)
        line["files"].push_back(nlohmann::ordered_json{
            {"command", hexByte(command)},
            {"attempts", file.attempts},
            {"size", file.image.size()},
            {"sha256", sha256Hex(file.image)},
            {"complete", !file.image.empty() && file.unacknowledged == 0 && !file.wrongAck}});
    m_unit.reset();
    // Opened on the first unit line and kept open, so the file is truncated once and later units
    // are appended.
    if (!m_units.is_open())
        m_units.open(m_folder / kUnitsFileName, std::ios::binary | std::ios::trunc);
    m_units << line.dump() << '\n';
    m_units.flush();
    if (!m_units)
        folderFailed(m_folder / kUnitsFileName);
}

void Records::update(const std::function<void(Observations &)> &change) {
    {
        std::lock_guard lock(m_mutex);
        change(m_observations);
    }
    // Notified after the lock is released, so a woken waiter can take it at once; every change
    // wakes all waiters to check their conditions again.
    m_changed.notify_all();
}

void Records::fail(const std::string &what) {
    update([&](Observations &seen) {
        if (seen.failure.empty())
            seen.failure = what;
    });
    log("error: " + what);
}

void Records::log(const std::string &line) const {
    if (m_log)
        m_log(line);
}

Observations Records::observations() const {
    std::lock_guard lock(m_mutex);
    return m_observations;
}

bool Records::waitUntil(const std::function<bool(const Observations &)> &condition,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Checks the condition before waiting and after each wake-up, under the lock; returns false
    // only if it is still false when the timeout ends.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_observations); });
}

} // namespace unitsim
