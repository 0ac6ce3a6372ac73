// The scripted operator and the record of a run without the window, against the loader core
// with a scripted unit: Send all at boot mode, a file started again after a wrong checksum
// while retries are left, Reboot only when every given file was written, Disconnect at rest.

#include "ScriptedUnit.h"

#include "session/EventListeners.h"
#include "session/ScriptedOperator.h"
#include "session/SessionRecord.h"

#include <gtest/gtest.h>

namespace {

using fakes::Bytes;
using loader::FileOutcome;
using loader::kFirmwareKinds;

constexpr std::uint8_t kOs = 0xA4, kFirmwarePr = 0xA5;

struct ScriptedRun {
    fakes::ConnectionRig rig;
    session::SessionRecord record;
    std::unique_ptr<session::ScriptedOperator> user;

    ScriptedRun(session::OperatorScript script, int wrongChecksums) {
        rig.files.add("/fw/os.pr", Bytes(600, 0x11));
        rig.files.add("/fw/firmware.pr", Bytes(300, 0x22));
        rig.view.slots = {"/fw/os.pr", "", "", "/fw/firmware.pr"};
        // The first `wrongChecksums` acknowledgements of os.pr's second block are wrong.
        rig.unit.ack = [wrongChecksums, wrong = 0](std::uint8_t c, int n,
                                                   std::uint8_t sum) mutable {
            const bool spoil = c == kOs && n == 1 && wrong < wrongChecksums;
            wrong += spoil ? 1 : 0;
            return Bytes{0xA9, static_cast<std::uint8_t>(spoil ? sum + 1 : sum)};
        };
        user = std::make_unique<session::ScriptedOperator>(rig.shared, record, script);
        rig.user = [this](int) { user->act(); };
        rig.stopWhen = [this] { return rig.view.passes > 20000; };
        session::EventListeners events{&record, user.get()};
        loader::Connection(rig.port, rig.view, events, rig.ticks, rig.files, rig.shared).run();
    }
};

TEST(ScriptedOperator, StartsAFileAgainAfterAWrongChecksumAndRebootsOnlyWhenAllIsWritten) {
    struct Case {
        const char *name;
        session::OperatorScript script;
        int wrongChecksums;
        std::vector<std::uint8_t> fileStarts;
        FileOutcome osEnded;
        int reboots;
    };
    // A file started again goes before the next file: the retry is pressed at once.
    // A file started again goes before the next file: the retry is pressed at once.
    const Case cases[] = {
        {"written at once", {true, 0}, 0, {kOs, kFirmwarePr}, FileOutcome::Written, 1},
        {"no reboot asked", {false, 0}, 0, {kOs, kFirmwarePr}, FileOutcome::Written, 0},
        {"a retry mends it", {true, 1}, 1, {kOs, kOs, kFirmwarePr}, FileOutcome::Written, 1},
        {"no retries left", {true, 0}, 1, {kOs, kFirmwarePr}, FileOutcome::BadChecksum, 0},
        {"retries used up",
         {true, 2},
         3,
         {kOs, kOs, kOs, kFirmwarePr},
         FileOutcome::BadChecksum,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRun run(c.script, c.wrongChecksums);
        EXPECT_TRUE(run.user->finished()) << "Disconnect at rest";
        EXPECT_LT(run.rig.view.passes, 20000);
        EXPECT_EQ(run.rig.unit.fileStarts, c.fileStarts);
        EXPECT_EQ(run.rig.unit.reboots, c.reboots);
        EXPECT_EQ(run.record.rebootSent(), c.reboots > 0);

        const auto &os = run.record.file(kFirmwareKinds[0]);
        EXPECT_EQ(os.starts,
                  c.wrongChecksums == 0 ? 1 : std::min(c.wrongChecksums, c.script.retries) + 1);
        EXPECT_EQ(os.ended, c.osEnded);
        EXPECT_EQ(run.record.file(kFirmwareKinds[1]).ended, FileOutcome::Written);
        EXPECT_FALSE(run.record.file(kFirmwareKinds[2]).ended) << "no file given";
        EXPECT_EQ(run.record.filesGiven(), 2);
        EXPECT_EQ(run.record.allWritten(), c.osEnded == FileOutcome::Written);
    }
}

TEST(ScriptedOperator, WaitsForTheBootModeBeforeSendAll) {
    // A unit that never announces itself: nothing is pressed but Disconnect by the rig.
    fakes::ConnectionRig silent;
    silent.unit.announcement.clear();
    session::SessionRecord record;
    session::ScriptedOperator user(silent.shared, record, {});
    silent.user = [&](int) { user.act(); };
    silent.stopWhen = [&] { return silent.view.passes > 200; };
    session::EventListeners events{&record, &user};
    loader::Connection(silent.port, silent.view, events, silent.ticks, silent.files, silent.shared)
        .run();
    EXPECT_FALSE(user.sendAllPressed());
    EXPECT_TRUE(silent.unit.fileStarts.empty());
    EXPECT_TRUE(record.opened());
    EXPECT_FALSE(record.reachedBootMode());
}

} // namespace
