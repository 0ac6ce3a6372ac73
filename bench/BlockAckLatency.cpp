// The time from handing a block to the port until its acknowledgement has been handled, with
// an unpaced unit: the loader's own reaction, once with the window's event pump and once with
// a naive loop that polls without ever waiting.
#include "BenchRig.h"
#include "BlockFigures.h"
#include "FirmwareFiles.h"
#include "FlashSession.h"
#include "Measurement.h"
#include "Statistics.h"

#include <chrono>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// The median round trip, in microseconds, that the waiting loop is held to; only the waiting
// result reports whether it was met.
constexpr double kTargetMedianUs = 100;
// Payload of the single file: 64 KiB in a smoke run, 4 MiB otherwise.
constexpr std::uint64_t kSmokePayloadBytes = 64 * 1024;
constexpr std::uint64_t kFullPayloadBytes = 4 * 1024 * 1024;
constexpr auto kTimeLimit = 120s;

// Figures of one run; when error is set, the figures stay zero.
struct LatencyRun {
    std::string error;
    double medianUs = 0;
    double p99Us = 0;
    std::size_t blocks = 0;
    double processorPercent = 0;
};

// Flashes one file through a widget-less rig with the given polling. Each polling writes the
// unit's output to a folder of its own.
LatencyRun runWith(BenchView::Polling polling, const BenchContext &context) {
    LatencyRun run;
    const std::uint64_t payload = context.smoke ? kSmokePayloadBytes : kFullPayloadBytes;
    FirmwareFiles files;
    if (!files.create(1, payload, run.error))
        return run;
    RigOptions options;
    options.polling = polling;
    options.unit.outputFolder = unitOutputFor(
        context, polling == BenchView::Polling::NeverWait ? "latency_naive" : "latency_waiting");
    options.slotPaths = files.slotPaths();
    BenchRig rig(context.unitSimPath, options);
    // Any start, flash, unit or file failure leaves only the error in the run.
    const FlashOutcome outcome = flashAllSlots(rig, kTimeLimit);
    if (!outcome.ok()) {
        run.error = outcome.error;
        return run;
    }
    // Only requestToAckHandled is used: from handing the block over until its acknowledgement was
    // read, over all recorded blocks.
    const BlockFigures blocks = blockFigures(rig.blocks().blocks());
    run.blocks = blocks.requestToAckHandled.size();
    run.medianUs = median(blocks.requestToAckHandled);
    run.p99Us = percentile(blocks.requestToAckHandled, 99);
    // Processor use between the press of send-all and the end of the flash, from the two samples
    // flashAllSlots took.
    run.processorPercent = processorPercent(outcome.pressed, outcome.finished);
    return run;
}

QJsonObject describe(const LatencyRun &run, const char *loop, const BenchContext &context) {
    QJsonObject result = newResult("block_ack_latency", context);
    result["loop"_L1] = text(loop);
    // A failed run reports only its name and loop, no figures.
    if (!run.error.empty())
        return result;
    result["blocks"_L1] = count(static_cast<std::uint64_t>(run.blocks));
    result["median_us"_L1] = figure(run.medianUs, 1);
    result["p99_us"_L1] = figure(run.p99Us, 1);
    result["processor_percent"_L1] = figure(run.processorPercent, 1);
    return result;
}

} // namespace

// Runs the waiting pump first and then the naive loop, each with its own files, rig and unit, and
// returns the two results in that order.
std::vector<QJsonObject> measureBlockAckLatency(const BenchContext &context) {
    const LatencyRun waiting = runWith(BenchView::Polling::WaitForEvents, context);
    const LatencyRun naive = runWith(BenchView::Polling::NeverWait, context);

    QJsonObject waitingResult = describe(waiting, "waiting", context);
    // Whether the target was met is reported only for the waiting loop, and only if it ran.
    if (waiting.error.empty()) {
        waitingResult["target_median_us"_L1] = figure(kTargetMedianUs, 0);
        waitingResult["met"_L1] = waiting.medianUs <= kTargetMedianUs;
    }
    QJsonObject naiveResult = describe(naive, "naive_polling", context);
    // Ratios need both runs. A median of 80 µs waiting against 40 µs naive gives 2.0; below 1
    // means the waiting pump answered faster.
    if (waiting.error.empty() && naive.error.empty()) {
        naiveResult["median_ratio_waiting_to_naive"_L1] = figure(waiting.medianUs / naive.medianUs);
        naiveResult["p99_ratio_waiting_to_naive"_L1] = figure(waiting.p99Us / naive.p99Us);
    }

    for (QJsonObject *result : {&waitingResult, &naiveResult})
        (*result)["measured"_L1] =
            text("a block handed to the port to the read of its acknowledgement; "
                 "unit-sim unpaced, in a separate process");
    waitingResult["view"_L1] = QString::fromLatin1(kViewText);
    naiveResult["view"_L1] = text("bench view whose event pass never waits "
                                  "(QCoreApplication::processEvents(AllEvents) every pass)");
    // Each result is finished with its own run's error, so one failed run does not hide the
    // other's figures.
    finishResult(waitingResult, waiting.error);
    finishResult(naiveResult, naive.error);
    return {waitingResult, naiveResult};
}

} // namespace bench
