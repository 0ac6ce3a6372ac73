/*
 * Turns the loader's verdict on one firmware file into a short reason, then adds its own size
 * limit and a trial open; an empty result means the file may be sent. The list form runs that
 * check over each given file in the order of kFirmwareKinds and prefixes each reason with the
 * file's option and path.
 */
#include "flash/FileCheck.h"

#include "loader/FirmwareFile.h"
#include "loader/FirmwareKinds.h"

#include <QFile>

namespace flash {

QString firmwareFileProblem(const QString &path, std::uint64_t limitBytes) {
    const loader::FirmwareFileCheck check = loader::checkFirmwareFile(path.toStdString());
    switch (check.problem) {
    case loader::FileProblem::NoSuchFile:
        return QStringLiteral("no such file");
    case loader::FileProblem::Folder:
        return QStringLiteral("a folder, not a file");
    case loader::FileProblem::NotRegular:
        return QStringLiteral("not a regular file");
    case loader::FileProblem::TooLarge:
    // TooLarge falls through so that the size is judged below against limitBytes, which tests may
    // lower.
    case loader::FileProblem::None:
        break;
    }
    // The limit is exclusive: with limitBytes 1000, a file of 1000 bytes is refused and one of 999
    // passes.
    if (check.sizeBytes >= limitBytes)
        return QStringLiteral("%1 bytes, the unit takes less than %2")
            .arg(check.sizeBytes)
            .arg(limitBytes);
    // Opening shows the file can be read now; `file` closes it when it leaves scope.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    return {};
}

QStringList firmwareFileProblems(const FlashOptions &options) {
    QStringList problems;
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds) {
        const QString &path = pathOf(options.files, kind);
        if (path.isEmpty())
            continue;
        // The default limit applies here, the loader's own.
        const QString problem = firmwareFileProblem(path);
        if (!problem.isEmpty())
            problems
                << QStringLiteral("--%1 %2: %3").arg(QLatin1String(kind.option), path, problem);
    }
    return problems;
}

} // namespace flash
