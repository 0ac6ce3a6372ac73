/*
 * Serialises each event except Progress as one compact JSON object and a newline, adding keys only
 * for the kinds that carry them.
 */
#include "flash/JsonRenderer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace flash {

std::string JsonRenderer::render(const UnitEvent &event) {
    if (event.kind == UnitEvent::Kind::Progress)
        return {};
    QJsonObject object;
    // "unit" was the station's first name; scripts read it, so it stays beside "station".
    object.insert(QStringLiteral("station"), event.station);
    object.insert(QStringLiteral("unit"), event.station);
    object.insert(QStringLiteral("sequence"), event.sequence);
    object.insert(QStringLiteral("port"), QString::fromStdString(event.port));
    object.insert(QStringLiteral("event"), QString::fromLatin1(eventName(event.kind)));
    // FileStarted carries file, size and attempts but no bytes or rate yet; the three ending kinds
    // carry all five.
    const bool fileEnded = event.kind == UnitEvent::Kind::FileWritten ||
                           event.kind == UnitEvent::Kind::FileRetry ||
                           event.kind == UnitEvent::Kind::FileFailed;
    if (fileEnded || event.kind == UnitEvent::Kind::FileStarted) {
        object.insert(QStringLiteral("file"), QString::fromStdString(event.file));
        object.insert(QStringLiteral("size"), static_cast<qint64>(event.sizeBytes));
        object.insert(QStringLiteral("attempts"), event.attempts);
    }
    if (fileEnded) {
        // Byte counts and rates go in through qint64, one of the integer types QJsonValue takes.
        object.insert(QStringLiteral("bytes"), static_cast<qint64>(event.bytes));
        object.insert(QStringLiteral("rate"), static_cast<qint64>(event.rate));
    }
    // Only this kind reports the latency timer, in milliseconds.
    if (event.kind == UnitEvent::Kind::LatencyTimerKept)
        object.insert(QStringLiteral("latency"), static_cast<qint64>(event.latencyTimerMs));
    // Any kind with a reason gets it, so retries, failures and warnings explain themselves.
    if (!event.reason.empty())
        object.insert(QStringLiteral("reason"), QString::fromStdString(event.reason));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

} // namespace flash
