/*
 * Flashes every slot that has a file through a bench rig. It starts the unit and lets a scripted
 * operator act after each event pass. It samples usage and the view's counters when send-all is
 * first pressed and again when the operator finishes. It then stops the unit and builds one error
 * text, taking the ending first, then the unit's error, then a file failure, then a wrong count of
 * files written.
 */
#include "FlashSession.h"

#include "session/ScriptedOperator.h"

#include <algorithm>

namespace bench {

namespace {

// The first file that failed and why, as "os.pr: reason"; empty when none did.
std::string firstFileFailure(const session::SessionRecord &record) {
    // Kinds are checked in table order, so the first kind whose file ended in anything but Written
    // is reported; kinds that never ended are passed over.
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds) {
        const auto &file = record.file(kind);
        if (file.ended && *file.ended != loader::FileOutcome::Written)
            return std::string(kind.fileName) + ": " + loader::fileReason(*file.ended, file.detail);
    }
    return {};
}

} // namespace

FlashOutcome flashAllSlots(BenchRig &rig, std::chrono::milliseconds timeLimit) {
    FlashOutcome outcome;
    if (!rig.start(outcome.error))
        return outcome;

    // The operator holds the rig's record, which run() resets by assignment, so this reference
    // stays valid for the connection.
    session::ScriptedOperator user(rig.requests(), rig.record(), {});
    std::uint64_t passesAtPress = 0;
    std::uint64_t repaintsAtPress = 0;
    std::uint64_t redrawsAtPress = 0;
    const std::string ending = rig.run(
        [&] {
            const bool pressedBefore = user.sendAllPressed();
            user.act();
            // Comparing with the state before act() samples the press once, on the pass where it
            // happened.
            if (user.sendAllPressed() && !pressedBefore) {
                outcome.pressed = sampleUsage();
                passesAtPress = rig.view().eventPasses();
                repaintsAtPress = rig.view().repaints();
                redrawsAtPress = rig.view().statusRedraws();
            }
            if (!user.finished())
                return true;
            outcome.finished = sampleUsage();
            // Counters are differences from the press, so the passes, repaints and redraws cover
            // only the flashing.
            outcome.eventPasses = rig.view().eventPasses() - passesAtPress;
            outcome.repaints = rig.view().repaints() - repaintsAtPress;
            outcome.statusRedraws = rig.view().statusRedraws() - redrawsAtPress;
            // Returning false ends the run with an empty ending.
            return false;
        },
        timeLimit, &user);
    // The unit is stopped even when the run failed.
    const std::string unitError = rig.stopUnit();

    const auto &slotPaths = rig.slotPaths();
    // The expected count is the number of slots that have a path.
    const int expected = static_cast<int>(
        std::count_if(slotPaths.begin(), slotPaths.end(), [](auto &p) { return !p.empty(); }));
    outcome.filesWritten = rig.record().filesWritten();
    const std::string fileFailure = firstFileFailure(rig.record());
    // The prefix tells whether the run ended before or after send-all was pressed.
    if (!ending.empty())
        outcome.error = (user.sendAllPressed() ? "flashing " : "awaiting the boot mode: ") + ending;
    else if (!unitError.empty())
        outcome.error = unitError;
    else if (!fileFailure.empty())
        outcome.error = "file error: " + fileFailure;
    else if (outcome.filesWritten != expected)
        outcome.error = std::to_string(outcome.filesWritten) + " of " + std::to_string(expected) +
                        " files written";
    return outcome;
}

} // namespace bench
