#pragma once

#include "loader/FileOutcome.h"
#include "loader/FirmwareKinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loader {

// A firmware file read whole into memory, or why it could not be.
struct LoadedFile {
    std::optional<FileOutcome> failure; // nothing when `bytes` holds the whole file
    std::vector<std::uint8_t> bytes;
    std::string detail; // of the failure, see FileOutcome

    bool loaded() const { return !failure.has_value(); }
    std::string reason() const { return failure ? fileReason(*failure, detail) : std::string(); }
};

// Reads the file at `path` (UTF-8 text as typed into the path boxes) whole, opening it once.
// What is not a regular file below kFirmwareFileLimitBytes is refused before it is opened.
LoadedFile loadFirmwareFile(const std::string &path);

// Where a connection's firmware files come from, by kind; `path` is what the host named for
// that kind.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual LoadedFile load(const FirmwareKind &kind, const std::string &path) = 0;
};

// Files on disk, read when their turn comes.
class DiskFileSource final : public FileSource {
public:
    LoadedFile load(const FirmwareKind &, const std::string &path) override {
        return loadFirmwareFile(path);
    }
};

} // namespace loader
