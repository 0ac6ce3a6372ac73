#pragma once

#include "loader/LinkTypes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The link types' baud rates, slowest first: the rates the measurements go through.
inline constexpr auto kLinkBaudRates = [] {
    std::array<std::uint32_t, loader::kLinkTypes.size()> rates{};
    std::ranges::transform(loader::kLinkTypes, rates.begin(), &loader::LinkType::baudRate);
    std::ranges::sort(rates);
    return rates;
}();
// The UART link's rate, which the measurements at one rate use.
inline constexpr std::uint32_t kUartBaudRate = loader::kLinkTypes[0].baudRate;

struct BenchContext {
    bool smoke = false; // tiny runs that only show that everything works
    QString unitSimPath;
    QString referenceClientPath;
    QString unitOutputFolder;                 // when set, every unit writes its transcript below it
    std::vector<std::uint32_t> onlyBaudRates; // when not empty, the rates measured at
};

// Whether the measurements that go through the link rates measure at `baudRate`.
bool measuresAt(const BenchContext &context, std::uint32_t baudRate);

// The output folder of the unit of run `run`, or an empty text when none is wanted.
QString unitOutputFor(const BenchContext &context, const std::string &run);

// What every result says about what was measured.
inline constexpr const char *kViewText = "bench view over session::EventPump, no widgets";
inline constexpr const char *kWindowText = "the window TForm3, shown";
inline constexpr const char *kLoaderProcessText =
    "loader process, user+system time (getrusage RUSAGE_SELF); unit-sim in a separate process";

// Values of result lines: a figure rounded to `decimals` places (not-a-number and the
// infinities become null), a count, a text.
QJsonValue figure(double value, int decimals = 2);
QJsonValue count(std::uint64_t value);
QJsonValue text(std::string_view value);

// A result line: its name, and whether this is a smoke run.
QJsonObject newResult(std::string_view measure, const BenchContext &context);
// The end of a result line: "ok", and "error" when the run failed.
QJsonObject &finishResult(QJsonObject &result, const std::string &error);
// The object on one line.
std::string jsonLine(const QJsonObject &object);

// What the protocol lets through at most: 256 data bytes for each 260 bytes on the line
// (A9 00, 256 data bytes, then A9 and the checksum), at 11 bits a byte (8N2).
double lineLimitBytesPerSecond(std::uint32_t baudRate);
// The line time of one block's round trip, 260 bytes.
double blockLineMicroseconds(std::uint32_t baudRate);

std::vector<QJsonObject> measureLoaderVersusReference(const BenchContext &context);
std::vector<QJsonObject> measurePacedThroughput(const BenchContext &context);
std::vector<QJsonObject> measureBlockAckLatency(const BenchContext &context);
std::vector<QJsonObject> measureProcessorAwaitingAnnouncement(const BenchContext &context);
std::vector<QJsonObject> measureProcessorTransferring(const BenchContext &context);
std::vector<QJsonObject> measurePeakMemory(const BenchContext &context);

} // namespace bench
