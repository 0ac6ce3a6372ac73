#include "FlashSession.h"

#include <algorithm>

namespace bench {

FlashOutcome flashAllSlots(BenchRig &rig, std::chrono::milliseconds timeLimit) {
    FlashOutcome outcome;
    if (!rig.start(outcome.error))
        return outcome;

    bool pressed = false;
    std::uint64_t passesAtPress = 0;
    std::uint64_t repaintsAtPress = 0;
    std::uint64_t redrawsAtPress = 0;
    loader::SharedValues &shared = rig.shared();
    const std::string ending = rig.run(
        [&] {
            if (!pressed && rig.record().reachedBootMode() && shared.isReady()) {
                pressed = true;
                outcome.pressed = sampleUsage();
                passesAtPress = rig.view().eventPasses();
                repaintsAtPress = rig.view().repaints();
                redrawsAtPress = rig.view().statusRedraws();
                shared.requestSendAll();
                return true;
            }
            if (pressed && shared.isIdle()) {
                outcome.finished = sampleUsage();
                outcome.eventPasses = rig.view().eventPasses() - passesAtPress;
                outcome.repaints = rig.view().repaints() - repaintsAtPress;
                outcome.statusRedraws = rig.view().statusRedraws() - redrawsAtPress;
                return false;
            }
            return true;
        },
        timeLimit);
    const std::string unitError = rig.stopUnit();

    const auto &slotPaths = rig.slotPaths();
    const int expected = static_cast<int>(
        std::count_if(slotPaths.begin(), slotPaths.end(), [](auto &p) { return !p.empty(); }));
    outcome.filesWritten = rig.record().filesWritten();
    if (!ending.empty())
        outcome.error = (pressed ? "flashing " : "awaiting the boot mode: ") + ending;
    else if (!unitError.empty())
        outcome.error = unitError;
    else if (!rig.record().fileFailure().empty())
        outcome.error = "file error: " + rig.record().fileFailure();
    else if (outcome.filesWritten != expected)
        outcome.error = std::to_string(outcome.filesWritten) + " of " + std::to_string(expected) +
                        " files written";
    return outcome;
}

} // namespace bench
