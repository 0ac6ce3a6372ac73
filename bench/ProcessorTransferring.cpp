// The loader's processor use while it writes a file at the UART rate with a paced unit.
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

constexpr double kTargetPercent = 15;
constexpr std::uint32_t kBaudRate = kUartBaudRate;
constexpr std::uint64_t kSmokePayloadBytes = 8 * 1024;
constexpr std::uint64_t kFullPayloadBytes = 256 * 1024; // about 6.4 s on the line
constexpr auto kTimeLimit = 60s;

} // namespace

// Creates one file and flashes it with a paced unit at the UART rate. It then relates the loader
// process's processor time between the press and the finish samples to the wall time and to the
// blocks sent.
std::vector<QJsonObject> measureProcessorTransferring(const BenchContext &context) {
    QJsonObject result = newResult("processor_transferring", context);
    result["baud"_L1] = count(kBaudRate);
    const std::uint64_t payload = context.smoke ? kSmokePayloadBytes : kFullPayloadBytes;
    result["payload_bytes"_L1] = count(payload);

    std::string error;
    FirmwareFiles files;
    if (!files.create(1, payload, error))
        return {finishResult(result, error)};
    RigOptions options;
    options.baudRate = kBaudRate;
    options.unit.paced = true;
    options.unit.outputFolder = unitOutputFor(context, "processor_transferring");
    options.slotPaths = files.slotPaths();
    // Block timings are not kept, so no per-block records are stored during the flash.
    options.recordBlockTimings = false;
    BenchRig rig(context.unitSimPath, options);
    const FlashOutcome outcome = flashAllSlots(rig, kTimeLimit);
    if (!outcome.ok())
        return {finishResult(result, outcome.error)};

    // Processor use is taken over the same span as `seconds`, from outcome.pressed to
    // outcome.finished.
    const double percent = processorPercent(outcome.pressed, outcome.finished);
    // Busy time is user plus system time over that span.
    const double busySeconds = (outcome.finished.userSeconds - outcome.pressed.userSeconds) +
                               (outcome.finished.systemSeconds - outcome.pressed.systemSeconds);
    // Counts blocks, rounded up to whole 256-byte blocks: 256 KiB gives 1024, 8 KiB gives 32, and
    // 300 bytes would give 2.
    const std::uint64_t blocks = (payload + 255) / 256;
    result["seconds"_L1] = figure(outcome.seconds(), 3);
    result["user_s"_L1] = figure(outcome.finished.userSeconds - outcome.pressed.userSeconds, 4);
    result["system_s"_L1] =
        figure(outcome.finished.systemSeconds - outcome.pressed.systemSeconds, 4);
    result["processor_percent"_L1] = figure(percent);
    result["target_percent"_L1] = figure(kTargetPercent, 0);
    result["met"_L1] = percent <= kTargetPercent;
    result["blocks"_L1] = count(blocks);
    // For example, 3072 event passes over 1024 blocks gives 3.00.
    result["event_passes_per_block"_L1] =
        figure(static_cast<double>(outcome.eventPasses) / static_cast<double>(blocks), 2);
    // For example, 0.5 s of busy time over 1024 blocks gives 488.3 µs per block.
    result["processor_us_per_block"_L1] =
        figure(1e6 * busySeconds / static_cast<double>(blocks), 1);
    result["measured"_L1] =
        text(std::string(kLoaderProcessText) + ", Send all to Idle, unit-sim --pace at 460800");
    result["view"_L1] = QString::fromLatin1(kViewText);
    return {finishResult(result, {})};
}

} // namespace bench
