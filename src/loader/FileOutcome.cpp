/*
 * Turns a FileOutcome and its detail into the text the programs show, using a table of one pattern
 * per outcome in which "{}" marks the detail's place.
 */
#include "loader/FileOutcome.h"

#include <array>
#include <string_view>

namespace loader {

namespace {

struct OutcomeText {
    FileOutcome outcome;
    // "{}" stands for the detail; a text without it takes none.
    std::string_view text;
};

constexpr std::array<OutcomeText, 8> kOutcomeTexts{{
    {FileOutcome::Written, "written"},
    {FileOutcome::NoSuchFile, "no such file"},
    {FileOutcome::Folder, "a folder, not a file"},
    {FileOutcome::NotRegular, "not a regular file"},
    {FileOutcome::TooLarge, "{} bytes, the unit takes less than 2147483648"}, // the limit
    {FileOutcome::Unreadable, "cannot be read: {}"},
    {FileOutcome::BadChecksum, "{}"},
    {FileOutcome::NotLoaded, "no file in hand"},
}};

// Ties the number written in the TooLarge text to the constant.
static_assert(kFirmwareFileLimitBytes == 2147483648, "the too-large text names the limit");

} // namespace

std::string fileReason(FileOutcome outcome, const std::string &detail) {
    for (const OutcomeText &row : kOutcomeTexts) {
        if (row.outcome != outcome)
            continue;
        std::string text(row.text);
        const auto at = text.find("{}");
        if (at == std::string::npos)
            return text;
        // Without a detail its place goes, with the ": " before it.
        if (detail.empty() && at >= 2 && text.compare(at - 2, 2, ": ") == 0)
            return text.erase(at - 2);
        return text.replace(at, 2, detail);
    }
    // An outcome missing from the table gives an empty text.
    return {};
}

} // namespace loader
