/*
 * Fills a temporary folder with firmware files of pseudo-random bytes, one per slot starting at
 * slot 1, each written in 1 MiB chunks. create stores each written file's path in its slot and
 * adds its size to the total.
 */
#include "FirmwareFiles.h"

#include <QFile>

#include <algorithm>
#include <random>
#include <vector>

namespace bench {

namespace {

// A 4 MiB file takes four full chunks; a 1.5 MiB file takes one full chunk and one half-filled
// chunk.
constexpr std::size_t kWriteChunkBytes = 1 << 20;

bool writeRandomFile(const QString &path, std::uint64_t bytes, std::mt19937 &random,
                     std::string &error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    std::vector<char> chunk(kWriteChunkBytes);
    // A size of zero leaves an empty file.
    for (std::uint64_t left = bytes; left > 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        std::generate_n(chunk.begin(), count, [&] { return static_cast<char>(random()); });
        // A short write counts as a failure and reports the file's error text.
        if (file.write(chunk.data(), static_cast<qint64>(count)) != static_cast<qint64>(count)) {
            error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
            return false;
        }
        left -= count;
    }
    return true;
}

} // namespace

bool FirmwareFiles::create(int count, std::uint64_t bytesEach, std::string &error) {
    if (!m_folder.isValid()) {
        error = "cannot make a temporary folder: " + m_folder.errorString().toStdString();
        return false;
    }
    // The fixed seed gives the same content on every run; one generator serves all files, so each
    // file's bytes continue from the previous file's.
    std::mt19937 random(7);
    const int slotCount = static_cast<int>(m_slotPaths.size());
    // count is clamped to 0 and the slot count: zero or less writes nothing and still succeeds,
    // and a count above the slot count fills every slot.
    for (int slot = 1; slot <= std::clamp(count, 0, slotCount); ++slot) {
        const char *name = loader::firmwareKindInSlot(slot)->fileName;
        const QString path = m_folder.filePath(QString::fromLatin1(name));
        // On a failure, the slots written before it keep their paths and their bytes in the total.
        if (!writeRandomFile(path, bytesEach, random, error))
            return false;
        m_slotPaths[static_cast<std::size_t>(slot - 1)] = path.toStdString();
        m_totalBytes += bytesEach;
    }
    return true;
}

} // namespace bench
