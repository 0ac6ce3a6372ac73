#pragma once

#include "flash/FlashOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace flash {

// Bytes a firmware file must stay below: the unit's flash and the loader's counters hold
// less than 2 GiB.
inline constexpr std::uint64_t kFirmwareFileLimitBytes = std::uint64_t{1} << 31;

// Checks one firmware file before anything is sent: there, a regular file, readable, and
// below the limit. Returns an empty text when it is fine, else why not.
QString firmwareFileProblem(const QString &path,
                            std::uint64_t limitBytes = kFirmwareFileLimitBytes);

// One line per given file that is not fine, naming its option and its path.
QStringList firmwareFileProblems(const FlashOptions &options);

} // namespace flash
