#pragma once

#include "flash/FlashOptions.h"
#include "loader/FirmwareFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace flash {

// Checks one firmware file before anything is sent, by the loader's rule, and that it can be
// read. `limitBytes` is lowered only by tests. Returns an empty text when it is fine, else why
// not.
QString firmwareFileProblem(const QString &path,
                            std::uint64_t limitBytes = loader::kFirmwareFileLimitBytes);

// One line per given file that is not fine, naming its option and its path.
QStringList firmwareFileProblems(const FlashOptions &options);

} // namespace flash
