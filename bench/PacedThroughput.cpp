// The payload rate through the real serial layer and the loader core, with the simulated
// unit letting bytes pass no faster than each link's line carries them.
#include "BenchRig.h"
#include "BlockFigures.h"
#include "FirmwareFiles.h"
#include "FlashSession.h"
#include "Measurement.h"
#include "Statistics.h"

#include <array>
#include <chrono>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

constexpr double kTargetPercent = 98;
constexpr std::uint64_t kSmokePayloadBytes = 8 * 1024;
// About 12 s of line time at each rate.
constexpr double kFullRunLineSeconds = 12;
constexpr std::uint64_t kPayloadGrainBytes = 64 * 1024;

std::uint64_t payloadBytesFor(std::uint32_t baudRate, bool smoke) {
    if (smoke)
        return kSmokePayloadBytes;
    const auto bytes =
        static_cast<std::uint64_t>(lineLimitBytesPerSecond(baudRate) * kFullRunLineSeconds);
    return (bytes / kPayloadGrainBytes + 1) * kPayloadGrainBytes;
}

QJsonObject measureAt(std::uint32_t baudRate, const BenchContext &context) {
    QJsonObject result = newResult("paced_throughput", context);
    result["baud"_L1] = count(baudRate);
    const std::uint64_t payload = payloadBytesFor(baudRate, context.smoke);
    result["payload_bytes"_L1] = count(payload);

    std::string error;
    FirmwareFiles files;
    if (!files.create(1, payload, error))
        return finishResult(result, error);
    RigOptions options;
    options.baudRate = baudRate;
    options.unit.paced = true;
    options.unit.outputFolder = unitOutputFor(context, "paced_" + std::to_string(baudRate));
    options.slotPaths = files.slotPaths();
    BenchRig rig(context.unitSimPath, options);

    const double limit = lineLimitBytesPerSecond(baudRate);
    const auto timeLimit = std::chrono::milliseconds(static_cast<std::int64_t>(
                               3000.0 * static_cast<double>(payload) / limit)) +
                           15s;
    const FlashOutcome outcome = flashAllSlots(rig, timeLimit);
    if (!outcome.ok())
        return finishResult(result, outcome.error);

    const double rate = static_cast<double>(payload) / outcome.seconds();
    const double percent = 100.0 * rate / limit;
    result["seconds"_L1] = figure(outcome.seconds(), 3);
    result["bytes_per_s"_L1] = figure(rate, 1);
    result["limit_bytes_per_s"_L1] = figure(limit, 1);
    result["percent_of_limit"_L1] = figure(percent);
    result["target_percent"_L1] = figure(kTargetPercent, 0);
    result["met"_L1] = percent >= kTargetPercent;

    // Where a block's time goes. The unit's side (its pacing, the pseudo-terminal both ways)
    // is what a block takes from its request to the arrival of the acknowledgement beyond the
    // line time of its 260 bytes; the loader's side is from that arrival to the next request.
    const BlockFigures blocks = blockFigures(rig.blocks().blocks());
    const double lineUs = blockLineMicroseconds(baudRate);
    const double unitSideUs = median(blocks.requestToAckArrival);
    result["blocks"_L1] = count(static_cast<std::uint64_t>(rig.blocks().blocks().size()));
    result["line_us_per_block"_L1] = figure(lineUs, 1);
    result["median_block_cycle_us"_L1] = figure(median(blocks.cycle), 1);
    result["median_request_to_ack_arrival_us"_L1] = figure(unitSideUs, 1);
    result["median_unit_side_excess_us"_L1] = figure(unitSideUs - lineUs, 1);
    result["median_ack_arrival_to_next_request_us"_L1] =
        figure(median(blocks.ackArrivalToNextRequest), 1);
    result["p99_ack_arrival_to_next_request_us"_L1] =
        figure(percentile(blocks.ackArrivalToNextRequest, 99), 1);
    result["median_block_percent_of_limit"_L1] = figure(100.0 * lineUs / median(blocks.cycle));
    result["measured"_L1] =
        text("Send all to Idle, one file; unit-sim --pace in a separate process");
    result["view"_L1] = QString::fromLatin1(kViewText);
    return finishResult(result, {});
}

} // namespace

std::vector<QJsonObject> measurePacedThroughput(const BenchContext &context) {
    std::vector<QJsonObject> results;
    for (const std::uint32_t baudRate : kLinkBaudRates) {
        if (measuresAt(context, baudRate))
            results.push_back(measureAt(baudRate, context));
    }
    return results;
}

} // namespace bench
