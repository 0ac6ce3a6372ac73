// A firmware-flash station flashing 10 units in a row on one port: a paced unit-sim process
// at 460800 Bd that announces itself anew each time the station opens the port, as the next
// unit wired to an adapter that stays. For each unit, the time from its announcement to the
// station's first request (the boot-mode reply), from the unit's own transcript, and its
// rate against one unit flashed alone (without --station) in the same run: the median of
// two such units before the station and two after it.
#include "StationUnits.h"

#include "FirmwareFiles.h"
#include "Statistics.h"
#include "UnitProcess.h"

#include "flash/FirmwareImages.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/OutputRenderer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

constexpr std::uint32_t kBaudRate = kUartBaudRate;
constexpr std::uint64_t kSmokePayloadBytes = 8 * 1024;
constexpr std::uint64_t kPayloadBytes = 256 * 1024; // about 6.4 s of line per unit
constexpr int kUnits = 10;
constexpr int kSmokeUnits = 3;
constexpr double kTargetFirstRequestMs = 50;
constexpr double kTargetRatio = 0.97;
constexpr double kWaitSeconds = 20;
constexpr int kAloneRunsEachSide = 2;

// Keeps each unit's rate by its sequence and prints nothing.
class RecordingRenderer final : public flash::OutputRenderer {
public:
    std::string render(const flash::UnitEvent &event) override {
        if (event.kind == flash::UnitEvent::Kind::FileWritten)
            m_rates[event.sequence] = static_cast<double>(event.rate);
        if (event.kind == flash::UnitEvent::Kind::Failed && m_error.empty())
            m_error = event.port + " #" + std::to_string(event.sequence) + ": " + event.reason;
        return {};
    }
    const std::map<int, double> &rates() const { return m_rates; }
    const std::string &error() const { return m_error; }

private:
    std::map<int, double> m_rates; // bytes per second, as the loader core reported them
    std::string m_error;
};

struct RunFigures {
    std::string error;
    std::map<int, double> rates;        // by sequence
    std::vector<double> firstRequestMs; // for each announcement the station answered
};

// From the unit's transcript: for each announcement, the time until the first bytes from the
// station.
std::vector<double> firstRequestTimes(const QString &transcriptPath) {
    QFile file(transcriptPath);
    std::vector<double> times;
    if (!file.open(QIODevice::ReadOnly))
        return times;
    double announcedAtMs = std::nan(""); // none awaiting its first request
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString direction = entry["dir"_L1].toString();
        if (direction == "out"_L1 && entry["kind"_L1].toString() == "announcement"_L1) {
            announcedAtMs = entry["t_ms"_L1].toDouble();
        } else if (direction == "in"_L1 && !std::isnan(announcedAtMs)) {
            times.push_back(entry["t_ms"_L1].toDouble() - announcedAtMs);
            announcedAtMs = std::nan("");
        }
    }
    return times;
}

// `units` in a row at one station, or one unit without --station when `units` is 0.
RunFigures flashUnits(int units, std::uint64_t payload, const BenchContext &context) {
    RunFigures figures;
    FirmwareFiles files;
    QTemporaryDir unitFolder;
    if (!files.create(1, payload, figures.error))
        return figures;
    if (!unitFolder.isValid()) {
        figures.error = "no temporary folder for the unit's transcript";
        return figures;
    }

    UnitProcess unit(context.unitSimPath);
    UnitProcess::Options unitOptions;
    unitOptions.paced = true;
    unitOptions.outputFolder = unitFolder.path();
    if (!unit.start(unitOptions, figures.error))
        return figures;

    flash::FlashOptions options;
    options.ports << unit.portPath();
    options.files[0] = QString::fromStdString(files.slotPaths()[0]);
    options.waitSeconds = kWaitSeconds;
    options.station = units > 0;
    options.unitsPerStation = units;
    QStringList problems;
    const auto images = flash::FirmwareImages::read(options, problems);
    if (!images) {
        figures.error = problems.join("; "_L1).toStdString();
        return figures;
    }
    RecordingRenderer renderer;
    const std::atomic<bool> neverStop{false};
    flash::FlashRun run(options, images, nullptr, renderer, stdout, nullptr, neverStop, false);
    const int exitCode = run.run();
    const std::string unitError = unit.stop();
    if (exitCode != flash::kExitAllDone)
        figures.error = renderer.error().empty()
                            ? "firmware-flash ended with " + std::to_string(exitCode)
                            : renderer.error();
    else if (!unitError.empty())
        figures.error = unitError;
    figures.rates = renderer.rates();
    figures.firstRequestMs = firstRequestTimes(unitFolder.filePath("transcript.jsonl"_L1));
    return figures;
}

} // namespace

std::vector<QJsonObject> measureStationUnits(const BenchContext &context) {
    const std::uint64_t payload = context.smoke ? kSmokePayloadBytes : kPayloadBytes;
    const int units = context.smoke ? kSmokeUnits : kUnits;
    QJsonObject result = newResult("station_units", context);
    result["units"_L1] = units;
    result["baud"_L1] = bench::count(kBaudRate);
    result["payload_bytes"_L1] = bench::count(payload);

    // One unit alone before and after the station, so that a load that changes during the
    // run weighs on both sides alike.
    std::vector<double> aloneRates;
    const auto flashAlone = [&]() -> std::string {
        for (int run = 0; run < kAloneRunsEachSide; ++run) {
            const RunFigures alone = flashUnits(0, payload, context);
            if (!alone.error.empty() || alone.rates.empty())
                return "one unit alone: " + alone.error;
            aloneRates.push_back(alone.rates.begin()->second);
        }
        return {};
    };
    if (const std::string error = flashAlone(); !error.empty())
        return {finishResult(result, error)};
    const RunFigures station = flashUnits(units, payload, context);
    if (!station.error.empty())
        return {finishResult(result, "station: " + station.error)};
    if (const std::string error = flashAlone(); !error.empty())
        return {finishResult(result, error)};
    if (static_cast<int>(station.rates.size()) != units ||
        static_cast<int>(station.firstRequestMs.size()) < units)
        return {finishResult(result, "the station did not flash every unit")};

    const double aloneRate = median(aloneRates);
    std::vector<double> ratios;
    QJsonArray ratioFigures;
    for (const auto &[sequence, rate] : station.rates) {
        ratios.push_back(rate / aloneRate);
        ratioFigures.append(figure(ratios.back(), 3));
    }
    // The station's last opening may hear one more announcement than it has units for.
    std::vector<double> firstRequests(station.firstRequestMs.begin(),
                                      station.firstRequestMs.begin() + units);
    const double worstFirstRequest = *std::max_element(firstRequests.begin(), firstRequests.end());
    const double lowestRatio = *std::min_element(ratios.begin(), ratios.end());
    result["first_request_median_ms"_L1] = figure(median(firstRequests), 1);
    result["first_request_worst_ms"_L1] = figure(worstFirstRequest, 1);
    result["target_first_request_ms"_L1] = figure(kTargetFirstRequestMs, 0);
    result["one_unit_alone_bytes_per_s"_L1] = figure(aloneRate, 0);
    result["one_unit_alone_runs"_L1] = static_cast<int>(aloneRates.size());
    result["ratio_to_one_unit_by_sequence"_L1] = ratioFigures;
    result["lowest_ratio_to_one_unit"_L1] = figure(lowestRatio, 3);
    result["median_ratio_to_one_unit"_L1] = figure(median(ratios), 3);
    result["target_ratio"_L1] = figure(kTargetRatio);
    result["met"_L1] = worstFirstRequest <= kTargetFirstRequestMs && lowestRatio >= kTargetRatio;
    result["measured"_L1] =
        text("firmware-flash's station on one port, unit after unit (one unit-sim process that "
             "announces anew at each opening); first request from the unit's transcript, rate "
             "as the loader core reports it");
    return {finishResult(result, {})};
}

} // namespace bench
