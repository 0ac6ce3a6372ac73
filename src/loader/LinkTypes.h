#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace loader {

// One way the unit is linked to the computer; it only sets the line's baud rate.
struct LinkType {
    const char *name;       // "uart": the command-line name
    const char *itemText;   // "UART": the window's item
    std::uint32_t baudRate; // bits per second
};

// By the index of the window's item: UART, Bluetooth, WiFi.
inline constexpr std::array<LinkType, 3> kLinkTypes{{
    {"uart", "UART", 460800},
    {"bluetooth", "Bluetooth", 921600},
    {"wifi", "WiFi", 230400},
}};

// The link type with this index, or nothing for an index outside the table (the port then
// keeps the rate it has).
constexpr const LinkType *linkTypeAt(int linkIndex) {
    if (linkIndex < 0 || linkIndex >= static_cast<int>(kLinkTypes.size()))
        return nullptr;
    return &kLinkTypes[static_cast<std::size_t>(linkIndex)];
}

// The index of the link type whose command-line name is `name` (lower case), or nothing.
inline std::optional<int> linkIndexNamed(std::string_view name) {
    for (std::size_t i = 0; i < kLinkTypes.size(); ++i) {
        if (name == kLinkTypes[i].name)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// The index of the link type that runs at `baudRate`, or nothing.
inline std::optional<int> linkIndexOfBaudRate(std::uint32_t baudRate) {
    for (std::size_t i = 0; i < kLinkTypes.size(); ++i) {
        if (kLinkTypes[i].baudRate == baudRate)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

} // namespace loader
