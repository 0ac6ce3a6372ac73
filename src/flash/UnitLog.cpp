/*
 * Keeps the production log. open() refuses an existing path that is not a regular file and opens
 * it for unbuffered appending. lineOf() builds one compact JSON object per unit from the plan, the
 * outcome and the images. append() writes it under a mutex, syncs it to disk and then calls the
 * line-synced callback. A failed or short write is undone by cutting the file back to its size
 * before the write. open() must succeed before append() is used.
 */
#include "flash/UnitLog.h"

#include "flash/DiskSync.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

namespace flash {

namespace {

const char *resultName(const UnitOutcome &outcome) {
    if (outcome.done)
        return "done";
    // "interrupted" is reported only when the unit did not end done.
    return outcome.interrupted ? "interrupted" : "failed";
}

const char *fileResultName(FileResult::State state) {
    switch (state) {
    case FileResult::State::Written:
        return "written";
    case FileResult::State::Failed:
        return "failed";
    case FileResult::State::NotSent:
        break;
    }
    // NotSent, and any value outside the enumerators, gives "not sent".
    return "not sent";
}

} // namespace

bool UnitLog::open(const QString &path, QString &error) {
    const QFileInfo info(path);
    // Opening a FIFO would wait for a reader, and a device takes no durable record.
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("--log %1: %2")
                    .arg(path, info.isDir() ? QStringLiteral("a folder, not a file")
                                            : QStringLiteral("not a regular file"));
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("--log %1: cannot be opened for appending: %2")
                    .arg(path, m_file.errorString());
        return false;
    }
    return true;
}

std::string UnitLog::lineOf(const UnitPlan &plan, int sequence, const UnitOutcome &outcome,
                            const FirmwareImages &images, const QString &ended) {
    QJsonArray files;
    // Index i matches outcome.files; empty image slots (files not given) are skipped, so their
    // NotSent entries never appear in the line.
    for (std::size_t i = 0; i < images.images().size(); ++i) {
        const auto &image = images.images()[i];
        if (!image)
            continue;
        QJsonObject file;
        file.insert(QStringLiteral("name"), QString::fromStdString(image->name));
        file.insert(QStringLiteral("path"),
                    QFileInfo(QString::fromStdString(image->path)).absoluteFilePath());
        file.insert(QStringLiteral("size"), static_cast<qint64>(image->bytes.size()));
        file.insert(QStringLiteral("sha256"), QString::fromStdString(image->sha256));
        file.insert(QStringLiteral("result"),
                    QString::fromLatin1(fileResultName(outcome.files[i].state)));
        file.insert(QStringLiteral("attempts"), outcome.files[i].attempts);
        files.append(file);
    }
    QJsonObject line;
    line.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The host name is read once per process, on the first call.
    static const QString host = QSysInfo::machineHostName();
    line.insert(QStringLiteral("host"), host);
    line.insert(QStringLiteral("time"), ended);
    line.insert(QStringLiteral("port"), plan.port);
    line.insert(QStringLiteral("station"), plan.station);
    line.insert(QStringLiteral("sequence"), sequence);
    line.insert(QStringLiteral("result"), QString::fromLatin1(resultName(outcome)));
    if (!outcome.reason.empty())
        line.insert(QStringLiteral("reason"), QString::fromStdString(outcome.reason));
    constexpr double kMillisecondsPerSecond = 1000.0;
    // Example: a duration of 83450 ms is logged as 83.45 seconds.
    line.insert(QStringLiteral("seconds"),
                static_cast<double>(outcome.duration.count()) / kMillisecondsPerSecond);
    line.insert(QStringLiteral("files"), files);
    return QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
}

bool UnitLog::append(const std::string &line, std::string &error) {
    const std::string text = line + "\n";
    const std::lock_guard lock(m_mutex);
    // The size is read under the lock, so a resize restores exactly what this call found.
    const qint64 sizeBefore = m_file.size();
    const qint64 written = m_file.write(text.data(), static_cast<qint64>(text.size()));
    if (written == static_cast<qint64>(text.size())) {
        // When the sync fails, false is returned while the written line stays in the file.
        if (!syncToDisk(m_file.handle(), error))
            return false;
        // The callback runs with the mutex held, so lines reach it one at a time and in file
        // order.
        if (m_lineSynced)
            m_lineSynced(line);
        return true;
    }
    error = written < 0 ? m_file.errorString().toStdString()
                        : "only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                              " bytes were written";
    // A torn line would spoil reading the log; the lines before it stay as they were.
    m_file.resize(sizeBefore);
    return false;
}

void UnitLog::setLineSynced(std::function<void(const std::string &)> lineSynced) {
    m_lineSynced = std::move(lineSynced);
}

} // namespace flash
