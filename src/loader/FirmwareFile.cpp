#include "loader/FirmwareFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace loader {

namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::filesystem::path pathFromUtf8(const std::string &text) {
    const std::u8string utf8(text.begin(), text.end());
    return std::filesystem::path(utf8);
}

LoadedFile failure(LoadedFile::Status status, std::string reason = {}) {
    LoadedFile file;
    file.status = status;
    file.reason = std::move(reason);
    return file;
}

std::string tooLargeReason() {
    return "the file holds " + std::to_string(kFirmwareFileLimitBytes) +
           " bytes or more, more than the unit's flash takes";
}

} // namespace

FirmwareFileCheck checkFirmwareFile(const std::string &path) {
    namespace fs = std::filesystem;
    FirmwareFileCheck check;
    if (path.empty())
        return check;
    const fs::path filePath = pathFromUtf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(filePath, ec); // through links
    if (!fs::exists(status))
        return check;
    if (fs::is_directory(status)) {
        check.problem = FileProblem::Folder;
        return check;
    }
    if (!fs::is_regular_file(status)) {
        check.problem = FileProblem::NotRegular;
        return check;
    }
    const auto size = fs::file_size(filePath, ec);
    check.sizeBytes = ec ? 0 : size;
    check.problem =
        check.sizeBytes >= kFirmwareFileLimitBytes ? FileProblem::TooLarge : FileProblem::None;
    return check;
}

LoadedFile DiskFileSource::load(const std::string &path) {
    const FirmwareFileCheck check = checkFirmwareFile(path);
    if (check.problem == FileProblem::TooLarge)
        return failure(LoadedFile::Status::TooLarge, tooLargeReason());
    if (check.problem != FileProblem::None)
        return failure(LoadedFile::Status::Missing);
    const std::filesystem::path filePath = pathFromUtf8(path);

    errno = 0;
    std::ifstream in(filePath, std::ios::binary);
    if (!in) {
        const int error = errno;
        return failure(LoadedFile::Status::Unreadable,
                       error != 0 ? std::generic_category().message(error) : "cannot be opened");
    }

    // Read to the end rather than trusting the size: the file may change under us, and
    // what is in memory when the file starts is what goes out.
    LoadedFile file;
    file.status = LoadedFile::Status::Loaded;
    file.bytes.reserve(static_cast<std::size_t>(check.sizeBytes) + kReadChunkBytes); // no regrowth
    std::size_t used = 0;
    for (;;) {
        file.bytes.resize(used + kReadChunkBytes);
        errno = 0;
        in.read(reinterpret_cast<char *>(file.bytes.data() + used), kReadChunkBytes);
        used += static_cast<std::size_t>(in.gcount());
        if (used >= kFirmwareFileLimitBytes)
            return failure(LoadedFile::Status::TooLarge, tooLargeReason());
        if (in.eof())
            break;
        if (!in) {
            const int error = errno;
            return failure(LoadedFile::Status::Unreadable,
                           error != 0 ? std::generic_category().message(error) : "read failed");
        }
    }
    file.bytes.resize(used);
    return file;
}

} // namespace loader
