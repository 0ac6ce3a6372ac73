#include "unit-sim/Transcript.h"

#include "unit-sim/HexBytes.h"

#include <nlohmann/json.hpp>

namespace unitsim {

namespace {

// Milliseconds, to the microsecond.
double milliseconds(std::chrono::microseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

} // namespace

const char *directionName(Direction direction) {
    switch (direction) {
    case Direction::In:
        return "in";
    case Direction::Out:
        return "out";
    case Direction::Event:
        return "event";
    }
    return "event";
}

const char *kindName(MessageKind kind) {
    switch (kind) {
    case MessageKind::BootReply:
        return "boot_reply";
    case MessageKind::FileStart:
        return "file_start";
    case MessageKind::Block:
        return "block";
    case MessageKind::Reboot:
        return "reboot";
    case MessageKind::Unknown:
        return "unknown";
    case MessageKind::Incomplete:
        return "incomplete";
    case MessageKind::Announcement:
        return "announcement";
    case MessageKind::Echo:
        return "echo";
    case MessageKind::Ack:
        return "ack";
    case MessageKind::Noise:
        return "noise";
    case MessageKind::PortCreated:
        return "port_created";
    case MessageKind::Opened:
        return "opened";
    case MessageKind::Line:
        return "line";
    case MessageKind::Purge:
        return "purge";
    case MessageKind::Closed:
        return "closed";
    case MessageKind::Silent:
        return "silent";
    case MessageKind::Fault:
        return "fault";
    case MessageKind::Dropped:
        return "dropped";
    case MessageKind::Vanished:
        return "vanished";
    }
    return "unknown";
}

std::string toJsonLine(const TranscriptEntry &entry) {
    // Fields in a fixed order, so that a line reads the same every time.
    nlohmann::ordered_json json;
    json["seq"] = entry.seq;
    json["t_ms"] = milliseconds(entry.time);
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

} // namespace unitsim
