// The loader's processor use while it waits for a unit that does not announce its boot mode.
#include "BenchRig.h"
#include "Measurement.h"
#include "ProcessUsage.h"

#include "loader/ConnectionRequests.h"

#include <chrono>
#include <optional>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// The wait sets the measuring window. The run's time limit is the wait plus the margin below: 5 s
// + 10 s = 15 s in full form, 0.5 s + 10 s in smoke form.
constexpr double kTargetPercent = 2;
constexpr auto kFullWait = 5s;
constexpr auto kSmokeWait = 500ms;
constexpr auto kTimeLimitBeyondWait = 10s;

} // namespace

// Starts a rig whose unit never announces, so the loader stays awaiting the boot announcement.
// Over a window of `wait`, it measures the loader process's processor time and event passes.
std::vector<QJsonObject> measureProcessorAwaitingAnnouncement(const BenchContext &context) {
    QJsonObject result = newResult("processor_awaiting_announcement", context);
    const auto wait = context.smoke ? kSmokeWait : kFullWait;

    RigOptions options;
    options.unit.announce = false;
    options.unit.outputFolder = unitOutputFor(context, "processor_awaiting_announcement");
    BenchRig rig(context.unitSimPath, options);
    std::string error;
    if (!rig.start(error))
        return {finishResult(result, error)};

    std::optional<UsageSample> from;
    UsageSample to;
    std::uint64_t passesAtStart = 0;
    // The check returns true to keep the run going and false once the window is complete. A
    // non-empty text from run() is reported as the error.
    const std::string ending = rig.run(
        [&] {
            // No sample is taken until the loader is in the awaiting state, so the window starts
            // only once it waits.
            if (!rig.requests().isAwaitingBootAnnouncement())
                return true;
            const UsageSample now = sampleUsage();
            // The first sample in that state fixes the window's start and the event-pass count at
            // that moment.
            if (!from) {
                from = now;
                passesAtStart = rig.view().eventPasses();
                return true;
            }
            // The end sample is the first one at or past `wait`, so the window can run a little
            // longer than `wait`.
            if (now.wall - from->wall < wait)
                return true;
            to = now;
            return false;
        },
        wait + kTimeLimitBeyondWait);
    // The unit is stopped on every path. The run's own ending takes precedence over an error from
    // stopping it.
    error = rig.stopUnit();
    if (!ending.empty())
        return {finishResult(result, ending)};
    if (!error.empty())
        return {finishResult(result, error)};

    const double seconds = std::chrono::duration<double>(to.wall - from->wall).count();
    const double percent = processorPercent(*from, to);
    // Gives the event passes within the window. For example, 500 passes over 5 s gives 100.0 per
    // second.
    const auto passes = static_cast<double>(rig.view().eventPasses() - passesAtStart);
    result["seconds"_L1] = figure(seconds, 3);
    result["user_s"_L1] = figure(to.userSeconds - from->userSeconds, 4);
    result["system_s"_L1] = figure(to.systemSeconds - from->systemSeconds, 4);
    result["processor_percent"_L1] = figure(percent);
    result["target_percent"_L1] = figure(kTargetPercent, 0);
    result["met"_L1] = percent <= kTargetPercent;
    result["event_passes_per_s"_L1] = figure(passes / seconds, 1);
    result["measured"_L1] =
        text(std::string(kLoaderProcessText) + ", unit-sim --manual (never announces)");
    result["view"_L1] = QString::fromLatin1(kViewText);
    return {finishResult(result, {})};
}

} // namespace bench
