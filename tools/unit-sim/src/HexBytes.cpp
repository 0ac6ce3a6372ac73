/*
 * Formats bytes as uppercase two-digit hex, space-separated for a sequence, and parses one hex
 * byte back from one or two digits of either case, with an optional "0x" or "0X" prefix.
 */
#include "unit-sim/HexBytes.h"

namespace unitsim {

std::string hexByte(std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    // High nibble, then low nibble: 0x0A gives "0A", so the result is always two characters.
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes)
        text += (text.empty() ? "" : " ") + hexByte(byte);
    return text;
}

std::optional<std::uint8_t> parseHexByte(std::string_view text) {
    // The prefix is stripped only when digits follow it: "0x" alone stays as it is and then fails
    // on the 'x'; "0x7" becomes "7", giving 7.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        // With at most two digits the value stays within 0..255, so the cast below loses nothing.
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace unitsim
