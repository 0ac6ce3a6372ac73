#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loader {

// The unit takes files below 2 GiB: the progress range (a signed 32-bit number) and the
// unit's flash hold less.
inline constexpr std::uint64_t kFirmwareFileLimitBytes = std::uint64_t{1} << 31;

// What stands in the way of sending the file at a path, found without reading it.
enum class FileProblem {
    None,       // a regular file below the limit (or of a size the system does not tell)
    NoSuchFile, // nothing at the path, or a link that leads nowhere
    Folder,
    NotRegular, // a device, a FIFO, ...: reading it whole may never end
    TooLarge,   // kFirmwareFileLimitBytes or more
};

struct FirmwareFileCheck {
    FileProblem problem = FileProblem::NoSuchFile;
    std::uint64_t sizeBytes = 0; // for a regular file, when the system tells it
};

// The one rule for what file can be sent; `path` is UTF-8 text as typed into the path boxes.
// Whether the file can be read shows only when it is opened.
FirmwareFileCheck checkFirmwareFile(const std::string &path);

// A firmware file read whole into memory when its turn comes.
struct LoadedFile {
    enum class Status {
        Loaded,     // `bytes` holds the whole file
        Missing,    // nothing at the path, or not a regular file (a folder, a device, ...)
        Unreadable, // a regular file that could not be read; `reason` says why
        TooLarge,   // kFirmwareFileLimitBytes or more
    };
    Status status = Status::Missing;
    std::vector<std::uint8_t> bytes;
    std::string reason;
};

// Where firmware files come from; paths are UTF-8 text as typed into the path boxes.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual LoadedFile load(const std::string &path) = 0;
};

// Files on disk.
class DiskFileSource final : public FileSource {
public:
    LoadedFile load(const std::string &path) override;
};

} // namespace loader
