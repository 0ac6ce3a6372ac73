// The loader's peak resident memory while it writes four large files.
#include "BenchRig.h"
#include "FirmwareFiles.h"
#include "FlashSession.h"
#include "Measurement.h"
#include "ProcessUsage.h"

#include <chrono>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// The memory limit is the files' total plus this allowance. With four 16 MiB files a peak of up to
// 64 + 64 = 128 MiB meets the target; in smoke form the files total 1 MiB and the limit is 65 MiB.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFullFileBytes = 16 * kMiB;
constexpr std::uint64_t kSmokeFileBytes = 256 * 1024;
constexpr std::uint64_t kAllowanceBytes = 64 * kMiB; // beyond the files' total size
constexpr int kFileCount = 4;
constexpr auto kTimeLimit = 600s;

} // namespace

// Creates four files and flashes them all through a rig. It then compares the loader process's
// peak resident size over that flash with the files' total plus the allowance.
std::vector<QJsonObject> measurePeakMemory(const BenchContext &context) {
    QJsonObject result = newResult("peak_memory", context);
    std::string error;
    FirmwareFiles files;
    if (!files.create(kFileCount, context.smoke ? kSmokeFileBytes : kFullFileBytes, error))
        return {finishResult(result, error)};
    result["files"_L1] = kFileCount;
    result["file_bytes_total"_L1] = count(files.totalBytes());

    RigOptions options;
    options.slotPaths = files.slotPaths();
    options.recordBlockTimings = false; // their memory would be counted
    options.unit.outputFolder = unitOutputFor(context, "peak_memory");
    BenchRig rig(context.unitSimPath, options);

    // The resident size and the peak reset come just before the flash, and the peak is read right
    // after it. When the reset fails, the peak counts from process start, and the "measured" text
    // says so.
    const auto residentBefore = residentBytes();
    const bool peakReset = resetPeakResident();
    const FlashOutcome outcome = flashAllSlots(rig, kTimeLimit);
    const auto peak = peakResidentBytes();
    if (!outcome.ok())
        return {finishResult(result, outcome.error)};
    // Where the system gives no peak, no figure is reported at all.
    if (!peak)
        return {finishResult(result, "this system does not tell the peak resident memory")};

    const std::uint64_t limit = files.totalBytes() + kAllowanceBytes;
    // The size before the flash is optional and is left out when it is not available.
    if (residentBefore)
        result["rss_before_bytes"_L1] = count(*residentBefore);
    result["peak_rss_bytes"_L1] = count(*peak);
    result["peak_rss_mib"_L1] = figure(static_cast<double>(*peak) / kMiB, 1);
    result["limit_bytes"_L1] = count(limit);
    result["met"_L1] = *peak <= limit;
    result["seconds"_L1] = figure(outcome.seconds(), 3);
    result["measured"_L1] =
        text(peakReset ? "VmHWM of the loader process, reset before connecting; "
                         "unit-sim unpaced in a separate process"
                       : "peak resident size of the loader process since it "
                         "started; unit-sim unpaced in a separate process");
    result["view"_L1] = QString::fromLatin1(kViewText);
    return {finishResult(result, {})};
}

} // namespace bench
