#pragma once

#include <array>
#include <cstdint>

namespace loader {

// One of the four firmware files the unit takes.
struct FirmwareKind {
    int slot;               // its slot in the window, 1-4 as numbered on screen
    const char *fileName;   // "os.pr": what the file is called, and its slot's caption
    std::uint8_t command;   // the command byte of its file start
    const char *option;     // "os-pr": the command-line option that names it
    std::int32_t baseState; // LoaderState of its first step; its other steps follow it
};

// The four files in the order they are written.
inline constexpr std::array<FirmwareKind, 4> kFirmwareKinds{{
    {1, "os.pr", 0xA4, "os-pr", 140},
    {4, "firmware.pr", 0xA5, "firmware-pr", 150},
    {2, "firmware.rs", 0xA6, "firmware-rs", 160},
    {3, "firmware.bk", 0xA7, "firmware-bk", 170},
}};

// The file whose slot is `slot` (1-4), or nothing.
constexpr const FirmwareKind *firmwareKindInSlot(int slot) {
    for (const FirmwareKind &kind : kFirmwareKinds) {
        if (kind.slot == slot)
            return &kind;
    }
    return nullptr;
}

// The file whose start carries `command`, or nothing.
constexpr const FirmwareKind *firmwareKindOfCommand(std::uint8_t command) {
    for (const FirmwareKind &kind : kFirmwareKinds) {
        if (kind.command == command)
            return &kind;
    }
    return nullptr;
}

// The file written after `kind`, or nothing after the last one.
constexpr const FirmwareKind *nextFirmwareKind(const FirmwareKind &kind) {
    const auto *next = &kind + 1;
    return next == kFirmwareKinds.data() + kFirmwareKinds.size() ? nullptr : next;
}

// Where `kind` stands in the writing order, 0-3.
constexpr std::size_t flashingIndexOf(const FirmwareKind &kind) {
    return static_cast<std::size_t>(&kind - kFirmwareKinds.data());
}

} // namespace loader
