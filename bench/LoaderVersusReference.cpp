// The loader as users run it, with its window shown, against the least a program can do:
// the reference client, plain blocking reads on the same protocol. Both flash the same four
// files to the simulated unit paced at the line's rate, taking turns in the same run with the
// widget-less view beside them, so that a busy spell of the machine falls on all of them.
#include "BenchRig.h"
#include "FirmwareFiles.h"
#include "FlashSession.h"
#include "Measurement.h"
#include "ProcessUsage.h"
#include "Statistics.h"
#include "UnitProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// For "met" to be true, the median of the window-to-reference rate ratios must reach this. The
// window's median processor percent must also stay at or below kTargetProcessorPercent.
constexpr double kTargetRatio = 0.98;
constexpr double kTargetProcessorPercent = 5; // the window's, at every rate
// Each round runs the window, the reference and the widget-less view once each. A smoke run does a
// single round with 4 KiB files.
constexpr int kRounds = 5;
constexpr int kSmokeRounds = 1;
constexpr int kFileCount = 4;
constexpr std::uint64_t kSmokeFileBytes = 4 * 1024;
// About 4 s of line time a run at each rate, in four files.
constexpr double kRunLineSeconds = 4;
// File sizes are rounded up to a multiple of this grain.
constexpr std::uint64_t kFileGrainBytes = 4 * 1024;
constexpr std::uint64_t kBlockBytes = 256;
// Added to three times the line time of the whole payload to give each run's time limit.
constexpr auto kTimeLimitBeyondLine = 15s;

// Each file gets a quarter of what the line carries in kRunLineSeconds, rounded up to the grain.
// For example, at 115200 Bd the limit is about 10311.6 B/s, so 4 s over four files is 10311 bytes;
// 10311 / 4096 is 2, plus 1 gives 3, which is 12288 bytes.
std::uint64_t fileBytesFor(std::uint32_t baudRate, bool smoke) {
    if (smoke)
        return kSmokeFileBytes;
    const auto bytes = static_cast<std::uint64_t>(lineLimitBytesPerSecond(baudRate) *
                                                  kRunLineSeconds / kFileCount);
    // The added grain also enlarges sizes that are already multiples: 8192 becomes 12288, not
    // 8192.
    return (bytes / kFileGrainBytes + 1) * kFileGrainBytes;
}

// The number of 256-byte blocks in one file, rounded up, so 12288 bytes is 48 blocks and 12289 is
// 49. It is never less than 1, which keeps the per-block divisions from dividing by zero.
std::uint64_t blocksOf(std::uint64_t fileBytes) {
    return std::max<std::uint64_t>(1, (fileBytes + kBlockBytes - 1) / kBlockBytes);
}

// One flash by one of the three.
struct Run {
    // Empty on success. When it is set, every figure stays zero.
    std::string error;
    double bytesPerSecond = 0;
    // User plus system time per block, in microseconds.
    double processorUsPerBlock = 0;
    double processorPercent = 0;
    // Only loader runs fill this field and the two below it; reference runs leave them zero.
    double eventPassesPerBlock = 0;
    double repaintsPerSecond = 0;
    double statusRedrawsPerSecond = 0;
};

// Builds a rig with a paced unit at `baudRate` whose slots point at the files, then flashes them
// all. Rates divide by the Send all to Idle wall time. Processor figures use the difference
// between the two usage samples taken at those moments. On failure only the error is returned.
Run runLoader(ViewKind view, std::uint32_t baudRate, const FirmwareFiles &files,
              std::chrono::milliseconds timeLimit, const BenchContext &context,
              const std::string &name) {
    RigOptions options;
    options.baudRate = baudRate;
    options.view = view;
    options.unit.paced = true;
    options.unit.outputFolder = unitOutputFor(context, name);
    options.slotPaths = files.slotPaths();
    options.recordBlockTimings = false;
    BenchRig rig(context.unitSimPath, options);
    const FlashOutcome outcome = flashAllSlots(rig, timeLimit);
    Run run;
    if (!outcome.ok()) {
        run.error = outcome.error;
        return run;
    }
    // The files are created equal in size, so a quarter of the total is one file, and each file is
    // split into blocks on its own. For example, 4 × 12288 bytes gives 48 × 4 = 192 blocks.
    const auto blocks = static_cast<double>(blocksOf(files.totalBytes() / kFileCount) * kFileCount);
    const double busySeconds = (outcome.finished.userSeconds - outcome.pressed.userSeconds) +
                               (outcome.finished.systemSeconds - outcome.pressed.systemSeconds);
    run.bytesPerSecond = static_cast<double>(files.totalBytes()) / outcome.seconds();
    run.processorUsPerBlock = 1e6 * busySeconds / blocks;
    run.processorPercent = processorPercent(outcome.pressed, outcome.finished);
    run.eventPassesPerBlock = static_cast<double>(outcome.eventPasses) / blocks;
    run.repaintsPerSecond = static_cast<double>(outcome.repaints) / outcome.seconds();
    run.statusRedrawsPerSecond = static_cast<double>(outcome.statusRedraws) / outcome.seconds();
    return run;
}

// Starts its own paced unit and runs the reference client with the unit's port, the rate and the
// four files. It waits up to `timeLimit` and kills the client on overrun. The figures come from a
// JSON object the client prints on standard output.
Run runReference(std::uint32_t baudRate, const FirmwareFiles &files,
                 std::chrono::milliseconds timeLimit, const BenchContext &context,
                 const std::string &name) {
    Run run;
    UnitProcess unit(context.unitSimPath);
    UnitProcess::Options unitOptions;
    unitOptions.paced = true;
    unitOptions.outputFolder = unitOutputFor(context, name);
    // A failed start leaves its message in run.error.
    if (!unit.start(unitOptions, run.error))
        return run;

    // The files in the order the loader writes them.
    const auto &slotPaths = files.slotPaths();
    QStringList arguments{unit.portPath(), QString::number(baudRate)};
    // Slots are numbered from 1, so slot 1 is index 0. The files follow kFirmwareKinds order.
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds)
        arguments << QString::fromStdString(slotPaths[static_cast<std::size_t>(kind.slot - 1)]);
    QProcess client;
    client.start(context.referenceClientPath, arguments);
    const bool finished = client.waitForFinished(static_cast<int>(timeLimit.count()));
    if (!finished)
        client.kill();
    // The unit is stopped before any check, so it is stopped on every path once started. A client
    // failure is reported ahead of the unit's own error.
    const std::string unitError = unit.stop();
    if (!finished || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        run.error = "reference-client: " +
                    QString::fromLocal8Bit(client.readAllStandardError()).trimmed().toStdString();
        return run;
    }
    if (!unitError.empty()) {
        run.error = unitError;
        return run;
    }
    // If the output is not a JSON object, every value reads as 0, which the check below catches.
    const QJsonObject figures = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    const double seconds = figures.value("seconds"_L1).toDouble();
    const double blocks = figures.value("blocks"_L1).toDouble();
    const double busySeconds =
        figures.value("user_s"_L1).toDouble() + figures.value("system_s"_L1).toDouble();
    // Zero or missing seconds or blocks would turn the divisions below into divisions by zero.
    if (seconds <= 0 || blocks <= 0) {
        run.error = "reference-client gave no figures";
        return run;
    }
    run.bytesPerSecond = figures.value("payload_bytes"_L1).toDouble() / seconds;
    run.processorUsPerBlock = 1e6 * busySeconds / blocks;
    // Busy time over the client's own timed span, so 0.05 s of processor time in 4 s gives 1.25 %.
    run.processorPercent = 100.0 * busySeconds / seconds;
    return run;
}

// The runs of one of the three, summed up.
QJsonObject summary(const std::vector<Run> &runs, bool loader) {
    std::vector<double> rates;
    std::vector<double> processorUs;
    std::vector<double> processorPercent;
    std::vector<double> passes;
    std::vector<double> repaints;
    std::vector<double> redraws;
    QJsonArray rateList;
    // One list per figure so that each can take its own median.
    for (const Run &run : runs) {
        rates.push_back(run.bytesPerSecond);
        processorUs.push_back(run.processorUsPerBlock);
        processorPercent.push_back(run.processorPercent);
        passes.push_back(run.eventPassesPerBlock);
        repaints.push_back(run.repaintsPerSecond);
        redraws.push_back(run.statusRedrawsPerSecond);
        // Each run's rate is kept, rounded to whole bytes per second.
        rateList.append(figure(run.bytesPerSecond, 0));
    }
    QJsonObject result;
    result["bytes_per_s"_L1] = rateList;
    result["median_bytes_per_s"_L1] = figure(median(rates), 0);
    result["median_processor_us_per_block"_L1] = figure(median(processorUs), 1);
    result["median_processor_percent"_L1] = figure(median(processorPercent), 2);
    // Event passes, repaints and redraws exist only for the loader, so the reference's summary
    // leaves them out.
    if (loader) {
        result["median_event_passes_per_block"_L1] = figure(median(passes), 2);
        // Paint events of the four panels that change and the bar; redraws: new figures.
        result["median_repaints_per_s"_L1] = figure(median(repaints), 1);
        result["median_status_redraws_per_s"_L1] = figure(median(redraws), 1);
    }
    return result;
}

// The ratio of each loader run to the reference run of its round.
QJsonObject ratios(const std::vector<Run> &loader, const std::vector<Run> &reference) {
    std::vector<double> values;
    QJsonArray list;
    // Runs are paired by index, which is their round. Pairing stops at the shorter list.
    for (std::size_t i = 0; i < loader.size() && i < reference.size(); ++i) {
        values.push_back(loader[i].bytesPerSecond / reference[i].bytesPerSecond);
        list.append(figure(values.back(), 3));
    }
    QJsonObject result;
    result["per_round"_L1] = list;
    result["median"_L1] = figure(median(values), 3);
    // With no pairs, NAN becomes null through figure().
    result["min"_L1] =
        figure(values.empty() ? NAN : *std::min_element(values.begin(), values.end()), 3);
    return result;
}

// Records the set-up, creates the equal files, then runs the rounds. The first error ends the
// rounds and returns the set-up with that error. The time limit is three times the payload's line
// time plus 15 s: 49152 bytes at 10311.6 B/s gives about 14300 ms + 15000 ms.
QJsonObject measureAt(std::uint32_t baudRate, const BenchContext &context) {
    QJsonObject result = newResult("loader_vs_reference", context);
    result["baud"_L1] = count(baudRate);
    const int rounds = context.smoke ? kSmokeRounds : kRounds;
    const std::uint64_t fileBytes = fileBytesFor(baudRate, context.smoke);
    result["rounds"_L1] = rounds;
    result["files"_L1] = kFileCount;
    result["payload_bytes"_L1] = count(fileBytes * kFileCount);
    result["limit_bytes_per_s"_L1] = figure(lineLimitBytesPerSecond(baudRate), 1);

    std::string error;
    FirmwareFiles files;
    if (!files.create(kFileCount, fileBytes, error))
        return finishResult(result, error);
    const auto timeLimit =
        std::chrono::milliseconds(static_cast<std::int64_t>(
            3000.0 * static_cast<double>(files.totalBytes()) / lineLimitBytesPerSecond(baudRate))) +
        kTimeLimitBeyondLine;

    std::vector<Run> window;
    std::vector<Run> widgetless;
    std::vector<Run> reference;
    const std::string rate = std::to_string(baudRate);
    // The loop also stops as soon as any run has set `error`.
    for (int round = 1; round <= rounds && error.empty(); ++round) {
        const std::string suffix = "_" + rate + "_" + std::to_string(round);
        // Each turn appends its run and copies that run's error, so a failing turn also skips the
        // turns left in its round.
        const std::array<std::function<void()>, 3> turns{
            [&] {
                window.push_back(runLoader(ViewKind::Window, baudRate, files, timeLimit, context,
                                           "window" + suffix));
                error = window.back().error;
            },
            [&] {
                reference.push_back(
                    runReference(baudRate, files, timeLimit, context, "reference" + suffix));
                error = reference.back().error;
            },
            [&] {
                widgetless.push_back(runLoader(ViewKind::Widgetless, baudRate, files, timeLimit,
                                               context, "widgetless" + suffix));
                error = widgetless.back().error;
            },
        };
        // Each round starts with another of the three, so that none always follows another.
        for (std::size_t turn = 0; turn < turns.size() && error.empty(); ++turn)
            turns[(turn + static_cast<std::size_t>(round - 1)) % turns.size()]();
    }
    if (!error.empty())
        return finishResult(result, error);

    // Only the window's figures decide "met". The widget-less ratios are only reported.
    const QJsonObject windowRatios = ratios(window, reference);
    result["window"_L1] = summary(window, true);
    result["widgetless"_L1] = summary(widgetless, true);
    result["reference"_L1] = summary(reference, false);
    result["window_to_reference"_L1] = windowRatios;
    result["widgetless_to_reference"_L1] = ratios(widgetless, reference);
    result["target_ratio"_L1] = kTargetRatio;
    // This reads back the median rounded to two decimals, so "met" compares the rounded figure.
    const double windowProcessor =
        result["window"_L1].toObject().value("median_processor_percent"_L1).toDouble();
    result["target_processor_percent"_L1] = kTargetProcessorPercent;
    result["met"_L1] = windowRatios.value("median"_L1).toDouble() >= kTargetRatio &&
                       windowProcessor <= kTargetProcessorPercent;
    result["measured"_L1] =
        text("Send all to Idle (the loader) and first file start to last acknowledgement (the "
             "reference), four files, unit-sim --pace in a separate process for each run; "
             "processor: " +
             std::string(kLoaderProcessText));
    result["window_view"_L1] = QString::fromLatin1(kWindowText);
    result["widgetless_view"_L1] = QString::fromLatin1(kViewText);
    return finishResult(result, {});
}

} // namespace

// Gives one result for each link rate that measuresAt allows, slowest first.
std::vector<QJsonObject> measureLoaderVersusReference(const BenchContext &context) {
    std::vector<QJsonObject> results;
    for (const std::uint32_t baudRate : kLinkBaudRates) {
        if (measuresAt(context, baudRate))
            results.push_back(measureAt(baudRate, context));
    }
    return results;
}

} // namespace bench
