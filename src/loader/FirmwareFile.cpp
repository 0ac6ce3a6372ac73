/*
 * Loads a firmware file whole into memory or says why it cannot. The status is read through links,
 * and a missing path, a folder, anything not a regular file and a file at or above
 * kFirmwareFileLimitBytes are all refused before opening. The file is then read in 64 KiB chunks
 * to its end. Each failure carries a FileOutcome with detail text for fileReason().
 */
#include "loader/FirmwareFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace loader {

namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Built from a u8string, so the bytes are taken as UTF-8 rather than in the system's narrow
// encoding.
std::filesystem::path pathFromUtf8(const std::string &text) {
    const std::u8string utf8(text.begin(), text.end());
    return std::filesystem::path(utf8);
}

LoadedFile failure(FileOutcome outcome, std::string detail = {}) {
    LoadedFile file;
    file.failure = outcome;
    file.detail = std::move(detail);
    return file;
}

LoadedFile tooLarge(std::uint64_t sizeBytes) {
    return failure(FileOutcome::TooLarge, std::to_string(sizeBytes));
}

// errno 0 means the system gave no reason, so the fixed text is used instead.
std::string systemReason(int error, const char *otherwise) {
    return error != 0 ? std::generic_category().message(error) : otherwise;
}

} // namespace

LoadedFile loadFirmwareFile(const std::string &path) {
    namespace fs = std::filesystem;
    if (path.empty())
        return failure(FileOutcome::NoSuchFile);
    const fs::path filePath = pathFromUtf8(path);
    std::error_code ec;
    // The error code is not checked: a status that cannot be read is not "exists" and counts as
    // NoSuchFile.
    const fs::file_status status = fs::status(filePath, ec); // through links
    if (!fs::exists(status))
        return failure(FileOutcome::NoSuchFile);
    if (fs::is_directory(status))
        return failure(FileOutcome::Folder);
    if (!fs::is_regular_file(status))
        return failure(FileOutcome::NotRegular);
    const auto size = fs::file_size(filePath, ec);
    const std::uint64_t sizeBytes = ec ? 0 : size; // 0: a size the system does not tell
    if (sizeBytes >= kFirmwareFileLimitBytes)
        return tooLarge(sizeBytes);

    errno = 0;
    std::ifstream in(filePath, std::ios::binary);
    if (!in)
        return failure(FileOutcome::Unreadable, systemReason(errno, "cannot be opened"));

    // Read to the end rather than trusting the size: the file may change under us, and
    // what is in memory when the file starts is what goes out.
    LoadedFile file;
    file.bytes.reserve(static_cast<std::size_t>(sizeBytes) + kReadChunkBytes); // no regrowth
    std::size_t used = 0;
    for (;;) {
        // The buffer grows by a full chunk before each read, gcount() says how much was filled,
        // and the final resize trims the rest. For a 100000-byte file, the reads give 65536 and
        // then 34464 bytes with end of file, so used is 100000.
        file.bytes.resize(used + kReadChunkBytes);
        errno = 0;
        in.read(reinterpret_cast<char *>(file.bytes.data() + used), kReadChunkBytes);
        used += static_cast<std::size_t>(in.gcount());
        // Checked again while reading, since the file may have grown past the limit after its size
        // was taken.
        if (used >= kFirmwareFileLimitBytes)
            return tooLarge(used);
        // End of file is tested before failure, because a short final read sets failbit along with
        // eofbit.
        if (in.eof())
            break;
        if (!in)
            return failure(FileOutcome::Unreadable, systemReason(errno, "read failed"));
    }
    file.bytes.resize(used);
    return file;
}

} // namespace loader
