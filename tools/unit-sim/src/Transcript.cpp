/*
 * Turns the unit's line settings, transcript enums and bytes into text: a readable line
 * description, names for directions, message kinds and unit faults, hex strings, and one JSON
 * object per transcript entry. Each name table is indexed by its enum's value cast to int, so
 * position i must name the value i; only the kind and fault tables have their size checked at
 * compile time. toJsonLine builds each field from these helpers.
 */
#include "unit-sim/Transcript.h"
#include "unit-sim/UnitOptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace unitsim {

namespace {

// Shared by describe and toJsonLine; indexed by the Parity value, as kFlowControlNames is by the
// FlowControl value.
constexpr const char *kParityNames[] = {"none", "even", "odd", "mark", "space"};
constexpr const char *kFlowControlNames[] = {"none", "hardware", "software", "both"};

} // namespace

// True only for 8 data bits, no parity, 2 stop bits and no flow control at one of the three rates;
// a 115200-baud line fails, and whether the line is raw is not checked.
bool isLoaderLine(const LineSettings &line) {
    constexpr std::uint32_t kLinkBaudRates[] = {460800, 921600, 230400};
    return line.dataBits == 8 && line.parity == Parity::None && line.stopBits == 2 &&
           line.flowControl == FlowControl::None &&
           std::ranges::find(kLinkBaudRates, line.baudRate) != std::end(kLinkBaudRates);
}

// For 921600 baud, 8 bits, no parity, 2 stop bits, no flow control and raw, gives "921600 baud, 8
// data bits, no parity, 2 stop bits, no flow control"; "no" replaces the table's "none".
std::string describe(const LineSettings &line) {
    constexpr const char *kFlowTexts[] = {"no", "hardware", "software", "hardware and software"};
    return std::to_string(line.baudRate) + " baud, " + std::to_string(line.dataBits) +
           " data bits, " +
           (line.parity == Parity::None ? "no" : kParityNames[static_cast<int>(line.parity)]) +
           " parity, " + std::to_string(line.stopBits) +
           (line.stopBits == 1 ? " stop bit, " : " stop bits, ") +
           kFlowTexts[static_cast<int>(line.flowControl)] + " flow control" +
           (line.raw ? "" : ", not raw");
}

const char *directionName(Direction direction) {
    constexpr const char *kNames[] = {"in", "out", "event"};
    return kNames[static_cast<int>(direction)];
}

const char *kindName(MessageKind kind) {
    constexpr const char *kNames[] = {"boot_reply", "file_start", "block",        "reboot",
                                      "unknown",    "incomplete", "announcement", "echo",
                                      "ack",        "noise",      "port_created", "opened",
                                      "line",       "purge",      "closed",       "silent",
                                      "fault",      "dropped",    "vanished"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(MessageKind::Vanished) + 1);
    return kNames[static_cast<int>(kind)];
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
    return kNames[static_cast<int>(fault)];
}

std::string hexByte(std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    // High nibble first, in capitals: 0x3A gives "3A".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes)
        text += (text.empty() ? "" : " ") + hexByte(byte);
    return text;
}

std::string toJsonLine(const TranscriptEntry &entry) {
    // Fields in a fixed order, so that a line reads the same every time.
    nlohmann::ordered_json json{{"seq", entry.seq},
                                {"t_ms", static_cast<double>(entry.time.count()) / 1000.0},
                                {"dir", directionName(entry.direction)},
                                {"kind", kindName(entry.kind)}};
    // Tests whether the optional holds a value, not the value itself, so an "ok" of false is still
    // written; an absent field is left out rather than written as null.
    auto add = [&json](const char *name, const auto &value) {
        if (value)
            json[name] = *value;
    };
    // Keeps an absent byte absent, so add skips it.
    auto hex = [](std::optional<std::uint8_t> byte) {
        return byte ? std::optional(hexByte(*byte)) : std::nullopt;
    };
    add("command", hex(entry.command));
    add("block", entry.block);
    add("number", entry.number);
    add("checksum", hex(entry.checksum));
    add("true_checksum", hex(entry.trueChecksum));
    add("ok", entry.ok);
    // The settings are flattened into the entry's own object, not nested.
    if (const auto &line = entry.line) {
        json["baud"] = line->baudRate;
        json["data_bits"] = line->dataBits;
        json["parity"] = kParityNames[static_cast<int>(line->parity)];
        json["stop_bits"] = line->stopBits;
        json["flow"] = kFlowControlNames[static_cast<int>(line->flowControl)];
        json["raw"] = line->raw;
    }
    // Empty text, fault and bytes are left out like absent optionals.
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
