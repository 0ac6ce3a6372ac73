// firmware-flash's side-by-side flashing: 1, 2, 4 and 8 units at once, each a paced
// unit-sim process at 460800 Bd. Each unit's rate is set against one unit alone in the same
// run, and the processor time of the flashing (all units' threads in this process) is
// divided among the units.
#include "ParallelUnits.h"

#include "FirmwareFiles.h"
#include "ProcessUsage.h"
#include "Statistics.h"
#include "UnitProcess.h"

#include "flash/FirmwareImages.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/OutputRenderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// Every unit runs at the UART link's rate, which matches linkIndex 0 below.
constexpr std::uint32_t kBaudRate = kUartBaudRate;
constexpr std::uint64_t kSmokePayloadBytes = 8 * 1024;
// 262144 bytes, which is one file per unit.
constexpr std::uint64_t kPayloadBytes = 256 * 1024; // about 6.4 s of line per unit
constexpr double kTargetRatio = 0.95;
// Counts above this get no "met" entry, so 8 units are reported only.
constexpr int kTargetUpToUnits = 4;
constexpr std::array<int, 4> kUnitCounts{1, 2, 4, 8};
constexpr std::array<int, 2> kSmokeUnitCounts{1, 2};
constexpr double kWaitSeconds = 20;

// Keeps what each unit reported and prints nothing.
class RecordingRenderer final : public flash::OutputRenderer {
public:
    // One rate per unit, holding zero until that unit reports a written file.
    explicit RecordingRenderer(int units) : m_rates(static_cast<std::size_t>(units), 0.0) {}

    // Stations are numbered from 1, so station 1 is index 0. at() throws for a station outside
    // 1..units. Only the first failure is kept, and the empty return means nothing is printed.
    std::string render(const flash::UnitEvent &event) override {
        const auto index = static_cast<std::size_t>(event.station - 1);
        if (event.kind == flash::UnitEvent::Kind::FileWritten)
            m_rates.at(index) = static_cast<double>(event.rate);
        if (event.kind == flash::UnitEvent::Kind::Failed && m_error.empty())
            m_error = event.port + ": " + event.reason;
        return {};
    }
    const std::vector<double> &rates() const { return m_rates; }
    const std::string &error() const { return m_error; }

private:
    std::vector<double> m_rates; // bytes per second, as the loader core reported them
    std::string m_error;
};

struct RunFigures {
    std::string error;
    std::vector<double> rates;
    double seconds = 0;
    double processorPercent = 0; // of one core, all units together
};

// Creates one file and starts `count` paced units, each with its own transcript folder and its
// port added to the options. A file or unit start failure returns with only the error. The usage
// samples around run() bound the flashing alone, excluding unit start and stop.
RunFigures flashUnits(int count, const BenchContext &context, std::uint64_t payload) {
    RunFigures figures;
    FirmwareFiles files;
    if (!files.create(1, payload, figures.error))
        return figures;

    std::vector<std::unique_ptr<UnitProcess>> units;
    flash::FlashOptions options;
    for (int u = 0; u < count; ++u) {
        UnitProcess::Options unitOptions;
        unitOptions.paced = true;
        unitOptions.outputFolder = unitOutputFor(context, "parallel_" + std::to_string(count) +
                                                              "_unit" + std::to_string(u + 1));
        units.push_back(std::make_unique<UnitProcess>(context.unitSimPath));
        if (!units.back()->start(unitOptions, figures.error))
            return figures;
        options.ports << units.back()->portPath();
    }
    options.linkIndex = 0;
    options.files[0] = QString::fromStdString(files.slotPaths()[0]);
    options.waitSeconds = kWaitSeconds;

    QStringList problems;
    const auto images = flash::FirmwareImages::read(options, problems);
    if (!images) {
        figures.error = problems.join(QStringLiteral("; ")).toStdString();
        return figures;
    }
    RecordingRenderer renderer(count);
    // Never set, so the run is never asked to stop early.
    const std::atomic<bool> neverStop{false};
    flash::FlashRun run(options, images, nullptr, renderer, stdout, nullptr, neverStop, false);
    const UsageSample before = sampleUsage();
    const int exitCode = run.run();
    const UsageSample after = sampleUsage();
    // Every unit is stopped even after one fails; the first stop error is kept.
    for (auto &unit : units) {
        const std::string unitError = unit->stop();
        if (figures.error.empty() && !unitError.empty())
            figures.error = unitError;
    }
    // A non-zero exit is reported with the renderer's first failure where there is one, otherwise
    // with the bare exit code. Earlier errors take precedence.
    if (exitCode != flash::kExitAllDone && figures.error.empty())
        figures.error = renderer.error().empty()
                            ? "firmware-flash ended with " + std::to_string(exitCode)
                            : renderer.error();
    // Rates are filled even on error. A unit that never reported a written file stays at 0.
    figures.rates = renderer.rates();
    figures.seconds = std::chrono::duration<double>(after.wall - before.wall).count();
    figures.processorPercent = processorPercent(before, after);
    return figures;
}

} // namespace

// Runs 1, 2, 4 and 8 units, or 1 and 2 for smoke. The rate from the single-unit run is the base
// for every later count. If that run fails, the base stays 0 and every later ratio becomes 0.
std::vector<QJsonObject> measureParallelUnits(const BenchContext &context) {
    std::vector<QJsonObject> results;
    const std::uint64_t payload = context.smoke ? kSmokePayloadBytes : kPayloadBytes;
    std::vector<int> counts(kUnitCounts.begin(), kUnitCounts.end());
    if (context.smoke)
        counts.assign(kSmokeUnitCounts.begin(), kSmokeUnitCounts.end());

    double aloneRate = 0;
    for (const int count : counts) {
        QJsonObject result = newResult("parallel_units", context);
        result["units"_L1] = count;
        result["baud"_L1] = bench::count(kBaudRate);
        result["payload_bytes"_L1] = bench::count(payload);
        const RunFigures figures = flashUnits(count, context, payload);
        if (!figures.error.empty()) {
            results.push_back(finishResult(result, figures.error));
            continue;
        }
        // Counts run in ascending order, so the single-unit rate is set before any larger count
        // uses it.
        if (count == 1)
            aloneRate = figures.rates.front();
        std::vector<double> ratios;
        for (const double rate : figures.rates)
            ratios.push_back(aloneRate > 0 ? rate / aloneRate : 0.0);
        // The rates hold one entry per unit, so neither list is empty here.
        const double lowest = *std::min_element(ratios.begin(), ratios.end());
        result["seconds"_L1] = figure(figures.seconds, 3);
        result["one_unit_alone_bytes_per_s"_L1] = figure(aloneRate, 0);
        result["lowest_unit_bytes_per_s"_L1] =
            figure(*std::min_element(figures.rates.begin(), figures.rates.end()), 0);
        result["percent_of_line_limit"_L1] =
            figure(100.0 * figures.rates.front() / lineLimitBytesPerSecond(kBaudRate));
        result["lowest_ratio_to_one_unit"_L1] = figure(lowest, 3);
        result["median_ratio_to_one_unit"_L1] = figure(median(ratios), 3);
        result["target_ratio"_L1] = figure(kTargetRatio);
        result["processor_percent_all_units"_L1] = figure(figures.processorPercent);
        // The shared processor time is split evenly: for example, 12 % over 4 units gives 3 %
        // each.
        result["processor_percent_per_unit"_L1] = figure(figures.processorPercent / count);
        if (count <= kTargetUpToUnits)
            result["met"_L1] = lowest >= kTargetRatio;
        result["measured"_L1] = text("firmware-flash's jobs (a thread, port and connection per "
                                     "unit), one 460800 Bd file each; rate as the loader core "
                                     "reports it");
        result["process"_L1] = text(kLoaderProcessText);
        results.push_back(finishResult(result, {}));
    }
    return results;
}

} // namespace bench
