/*
 * Shared helpers for the measurements: which rates to measure, where each unit writes its
 * transcript, JSON values for result lines, opening and closing a result line, and the protocol's
 * line limits. The line figures rest on 260 wire bytes for every 256 data bytes, at 11 bits a
 * byte.
 */
#include "Measurement.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

constexpr double kBitsPerByte = 11;        // start bit, 8 data bits, 2 stop bits
constexpr double kWireBytesPerBlock = 260; // 258 out, 2 back
constexpr double kDataBytesPerBlock = 256;

} // namespace

// An empty folder means no transcript. Otherwise the path is the folder plus the run name, such as
// "window_115200_1".
QString unitOutputFor(const BenchContext &context, const std::string &run) {
    if (context.unitOutputFolder.isEmpty())
        return {};
    return context.unitOutputFolder + QStringLiteral("/") + QString::fromStdString(run);
}

// An empty list means every rate is measured.
bool measuresAt(const BenchContext &context, std::uint32_t baudRate) {
    return context.onlyBaudRates.empty() ||
           std::find(context.onlyBaudRates.begin(), context.onlyBaudRates.end(), baudRate) !=
               context.onlyBaudRates.end();
}

// For example, figure(10311.58, 1) scales to 103115.8, rounds to 103116 and gives 10311.6.
QJsonValue figure(double value, int decimals) {
    if (!std::isfinite(value))
        return QJsonValue::Null;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QJsonValue count(std::uint64_t value) {
    return static_cast<qint64>(value);
}

QJsonValue text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QJsonObject newResult(std::string_view measure, const BenchContext &context) {
    QJsonObject result;
    result[QStringLiteral("measure")] = text(measure);
    if (context.smoke)
        result[QStringLiteral("smoke")] = true;
    return result;
}

// Returns the same object, so callers can write `return finishResult(result, error)`.
QJsonObject &finishResult(QJsonObject &result, const std::string &error) {
    result[QStringLiteral("ok")] = error.empty();
    if (!error.empty())
        result[QStringLiteral("error")] = text(error);
    return result;
}

std::string jsonLine(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// At 460800 Bd: 256 / 260 × 460800 / 11 ≈ 41246.4 B/s.
double lineLimitBytesPerSecond(std::uint32_t baudRate) {
    return kDataBytesPerBlock / kWireBytesPerBlock * baudRate / kBitsPerByte;
}

// At 460800 Bd: 260 × 11 / 460800 s ≈ 6206.6 µs.
double blockLineMicroseconds(std::uint32_t baudRate) {
    return kWireBytesPerBlock * kBitsPerByte / baudRate * 1e6;
}

} // namespace bench
