#include "flash/FileCheck.h"

#include <QFile>
#include <QFileInfo>

namespace flash {

QString firmwareFileProblem(const QString &path, std::uint64_t limitBytes) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("a folder, not a file");
    // Only a regular file is firmware: reading a device or a FIFO whole may never end.
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (static_cast<std::uint64_t>(info.size()) >= limitBytes)
        return QStringLiteral("%1 bytes, the unit takes less than %2")
            .arg(info.size())
            .arg(limitBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    return {};
}

QStringList firmwareFileProblems(const FlashOptions &options) {
    QStringList problems;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const QString &path = options.files[i];
        if (path.isEmpty())
            continue;
        const QString problem = firmwareFileProblem(path);
        if (!problem.isEmpty())
            problems << QStringLiteral("--%1 %2: %3")
                            .arg(QLatin1String(kFirmwareKinds[i].option), path, problem);
    }
    return problems;
}

} // namespace flash
