/*
 * Reads a unit log that existed at start-up in batches, turning each line into an id and the JSON
 * to store. open() counts the lines up to the file's size at that moment and rewinds, next() reads
 * forward within that bound, and normalized() checks a line and fills in a missing id and host.
 */
#include "flash/LogBacklog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

namespace flash {

namespace {

// The namespace of the ids made for lines that have none: any fixed UUID does.
const QUuid kLineIdNamespace(QStringLiteral("{5b0c7e52-6a61-4a0e-9a7d-3f1f0c6e8d21}"));

} // namespace

bool LogBacklog::open(const QString &path, std::string &error) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        error = m_file.errorString().toStdString();
        return false;
    }
    // Lines appended after this point lie beyond m_end and are not read here.
    m_end = m_file.size();
    m_linesLeft = 0;
    while (m_file.pos() < m_end && !m_file.atEnd()) {
        m_file.readLine(); // the lines are short: a unit and its four files
        ++m_linesLeft;
    }
    m_file.seek(0);
    return true;
}

std::vector<LogBacklog::Line> LogBacklog::next(std::size_t most) {
    std::vector<Line> lines;
    while (lines.size() < most && m_linesLeft > 0 && m_file.pos() < m_end) {
        const QByteArray text = m_file.readLine().trimmed();
        // Counted down for every line read, blank or rejected too, to stay in step with open()'s
        // count.
        --m_linesLeft;
        if (text.isEmpty())
            continue;
        Line line = normalized(text);
        if (line.id.empty())
            ++m_passedOver;
        else
            lines.push_back(std::move(line));
    }
    return lines;
}

LogBacklog::Line LogBacklog::normalized(const QByteArray &text) {
    QJsonParseError parseError{};
    QJsonObject object = QJsonDocument::fromJson(text, &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return {};
    // What the table needs of every row.
    for (const char *key : {"time", "port", "result"}) {
        if (!object.value(QLatin1String(key)).isString())
            return {};
    }
    for (const char *key : {"station", "sequence", "seconds"}) {
        if (!object.value(QLatin1String(key)).isDouble())
            return {};
    }
    if (!object.value(QStringLiteral("files")).isArray())
        return {};
    QUuid id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    if (id.isNull()) {
        // A version 5 UUID hashes the namespace and the line's bytes, so the same line gets the
        // same id at every start.
        id = QUuid::createUuidV5(kLineIdNamespace, text);
        object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces));
    }
    // Only filled in when absent, so a line that names a host keeps it.
    if (!object.value(QStringLiteral("host")).isString())
        object.insert(QStringLiteral("host"), QSysInfo::machineHostName());
    return {id.toString(QUuid::WithoutBraces).toStdString(),
            QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()};
}

} // namespace flash
