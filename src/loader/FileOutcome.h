#pragma once

#include <cstdint>
#include <string>

namespace loader {

// The unit takes files below 2 GiB: the progress range (a signed 32-bit number) and the
// unit's flash hold less.
inline constexpr std::uint64_t kFirmwareFileLimitBytes = std::uint64_t{1} << 31;

// How a firmware file's turn ended, or why it could not begin: the one result every program
// reports, with its reason from fileReason().
enum class FileOutcome {
    Written,     // every block acknowledged with its checksum
    NoSuchFile,  // nothing at the path (an empty slot is one), or a link that leads nowhere
    Folder,      // a folder at the path
    NotRegular,  // a device, a FIFO, ...: reading it whole may never end
    TooLarge,    // kFirmwareFileLimitBytes or more; the detail is its size in bytes
    Unreadable,  // could not be opened or read; the detail is the system's reason
    BadChecksum, // the unit acknowledged a block with another checksum; the detail says which
    NotLoaded,   // a block was requested with no file in hand
};

// Nothing sendable at the path: the window passes over such a slot without a dialog.
constexpr bool isNoFile(FileOutcome outcome) {
    return outcome == FileOutcome::NoSuchFile || outcome == FileOutcome::Folder ||
           outcome == FileOutcome::NotRegular;
}

// The reason of `outcome` as the programs show it, with `detail` (see FileOutcome) in its
// place.
std::string fileReason(FileOutcome outcome, const std::string &detail = {});

} // namespace loader
