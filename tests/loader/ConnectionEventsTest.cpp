// The connection's structured events: what a program other than the window learns, in order,
// without reading any panel text.

#include "ScriptedUnit.h"

#include "loader/ConnectionRequests.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using fakes::Bytes;
using fakes::ConnectionRig;
using loader::FileOutcome;

// Keeps every event as a short line, and plays the window's host.
class RecordedEvents final : public loader::ConnectionEvents {
public:
    // These are the ordered lines compared as a whole. Block acknowledgements and reasons are kept
    // in their own vectors so the sequence stays short.
    std::vector<std::string> lines;
    // Positions are kept in arrival order, and the second value of each acknowledgement is
    // ignored.
    std::vector<std::uint64_t> acknowledged;
    // Reasons come only from fileEnded, one per "end" line and in the same order, so reasons[0]
    // belongs to the first file that ends.
    std::vector<std::string> reasons;

    void connectionStarted() override { lines.push_back("started"); }
    void openingFailed(std::int32_t attempts, const std::string &reason) override {
        lines.push_back("opening failed " + std::to_string(attempts) + ": " + reason);
    }
    void openingEnded(bool opened) override { lines.push_back(opened ? "opened" : "not opened"); }
    // Passes are only counted, since there is one event per pass of the loop.
    void passStarted(std::int32_t, std::uint32_t) override { ++passes; }
    void bootModeAnswered() override { lines.push_back("boot mode"); }
    void fileStarted(const std::string &path, std::uint8_t command,
                     std::uint64_t sizeBytes) override {
        lines.push_back("start " + path + " " + std::to_string(command) + " " +
                        std::to_string(sizeBytes));
    }
    void blockAcknowledged(std::uint64_t position, std::int64_t) override {
        acknowledged.push_back(position);
    }
    // Only the path is kept. An empty slot has an empty path, which gives "not loaded " with its
    // trailing space.
    void fileNotLoaded(const std::string &path, FileOutcome, const std::string &) override {
        lines.push_back("not loaded " + path);
    }
    void fileEnded(const std::string &path, FileOutcome outcome,
                   const std::string &reason) override {
        lines.push_back("end " + path + " " + std::to_string(static_cast<int>(outcome)));
        reasons.push_back(reason);
    }
    void rebootRequested() override { lines.push_back("reboot"); }
    void connectionEnded() override { lines.push_back("ended"); }

    int passes = 0;
};

// The rig's fakes with the events recorded instead of drawn; Send all at Ready, Reboot at
// the first Idle after it, stop at the next.
struct EventRig : ConnectionRig {
    RecordedEvents events;
    // step is 0 before Send all, 1 after it and 2 after Reboot. Each request is made once, at the
    // state the comment above names.
    int step = 0;

    EventRig() {
        // Send all waits for both the "boot mode" event and the Ready state, so it is never
        // requested before the handshake has been answered.
        user = [this](int) {
            const bool answered = std::find(events.lines.begin(), events.lines.end(),
                                            "boot mode") != events.lines.end();
            if (step == 0 && answered && shared.isReady()) {
                shared.requestSendAll();
                step = 1;
            } else if (step == 1 && shared.isIdle()) {
                shared.requestReboot();
                step = 2;
            }
        };
        // The run stops at the first Idle after Reboot. The 20000-pass bound only ends a run that
        // never gets there.
        stopWhen = [this] { return (step == 2 && shared.isIdle()) || view.passes > 20000; };
    }
    // The Connection is built here with the recorded events as its events argument, and is then
    // run to its end.
    void runWithEvents() {
        loader::Connection connection(port, view, events, ticks, files, shared);
        connection.run();
    }
};

TEST(ConnectionEvents, TellTheWholeStoryInOrderWithoutDrawingAnything) {
    EventRig rig;
    // Two failed opens give "opening failed 1" and "opening failed 2" before "opened".
    rig.port.openFailuresLeft = 2;
    rig.files.add("/fw/os.pr", Bytes(600, 0x11));
    rig.files.add("/fw/firmware.bk", Bytes(256, 0x22));
    // Slots 1 and 3 are empty, and each gives "not loaded " and "end  1". The expected lines show
    // slot 0's file started with command 164 and slot 2's with 167.
    rig.view.slots = {"/fw/os.pr", "", "/fw/firmware.bk", ""};
    rig.runWithEvents();

    EXPECT_EQ(rig.events.lines, (std::vector<std::string>{
                                    "started",
                                    "opening failed 1: no such device",
                                    "opening failed 2: no such device",
                                    "opened",
                                    "boot mode",
                                    "start /fw/os.pr 164 600",
                                    "end /fw/os.pr 0",
                                    "not loaded ",
                                    "end  1",
                                    "not loaded ",
                                    "end  1",
                                    "start /fw/firmware.bk 167 256",
                                    "end /fw/firmware.bk 0",
                                    "reboot",
                                    "ended",
                                }));
    // The 600-byte file is acknowledged at 256, 512 and 600, in 256-byte blocks with a short last
    // one. The 256-byte file is acknowledged in one block at 256.
    EXPECT_EQ(rig.events.acknowledged, (std::vector<std::uint64_t>{256, 512, 600, 256}));
    EXPECT_GT(rig.events.passes, 0);
    // Nothing reached the window.
    EXPECT_TRUE(rig.view.panelLog.empty());
    EXPECT_EQ(rig.view.progressLog.size(), 0u);
    EXPECT_EQ(rig.view.bootPageShows, 0);
}

TEST(ConnectionEvents, AFailedFileTellsWhyAndTheNextFileFollows) {
    struct Case {
        const char *name;
        std::function<void(EventRig &)> arrange;
        FileOutcome outcome;
        const char *reasonPart;
    };
    const Case cases[] = {
        {"wrong checksum",
         [](EventRig &rig) {
             // For command 0xA4's block with n equal to 1, the unit echoes the checksum plus one
             // (wrapping in a byte, so it still differs). With 256-byte blocks that is the block
             // ending at byte 512, as the expected reason says.
             rig.unit.ack = [](std::uint8_t c, int n, std::uint8_t sum) {
                 return Bytes{0xA9, static_cast<std::uint8_t>(c == 0xA4 && n == 1 ? sum + 1 : sum)};
             };
         },
         FileOutcome::BadChecksum, "the block ending at byte 512 was acknowledged with checksum"},
        {"unreadable",
         [](EventRig &rig) {
             rig.files.addFailure("/fw/os.pr", FileOutcome::Unreadable, "Permission denied");
         },
         FileOutcome::Unreadable, "Permission denied"},
        {"too large",
         [](EventRig &rig) {
             rig.files.addFailure("/fw/os.pr", FileOutcome::TooLarge, "2147483648");
         },
         FileOutcome::TooLarge, "2147483648"},
        {"missing", [](EventRig &rig) { rig.files.files.erase("/fw/os.pr"); },
         FileOutcome::NoSuchFile, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EventRig rig;
        rig.files.add("/fw/os.pr", Bytes(1000, 0x11));
        rig.files.add("/fw/firmware.pr", Bytes(300, 0x33));
        // The broken file sits in slot 0 and a good one in slot 3, so each case also proves the
        // failure does not stop the next file.
        rig.view.slots = {"/fw/os.pr", "", "", "/fw/firmware.pr"};
        c.arrange(rig);
        rig.runWithEvents();

        ASSERT_GE(rig.events.reasons.size(), 2u);
        EXPECT_NE(rig.events.reasons[0].find(c.reasonPart), std::string::npos)
            << rig.events.reasons[0];
        const auto ended =
            std::find(rig.events.lines.begin(), rig.events.lines.end(),
                      "end /fw/os.pr " + std::to_string(static_cast<int>(c.outcome)));
        EXPECT_NE(ended, rig.events.lines.end());
        EXPECT_NE(
            std::find(rig.events.lines.begin(), rig.events.lines.end(), "end /fw/firmware.pr 0"),
            rig.events.lines.end());
        // The unit receives slot 3's file under 0xA5 as one 512-byte image. Its first 300 bytes
        // must be the file, while the rest of the block is not checked.
        const Bytes &image = rig.unit.images[0xA5];
        ASSERT_EQ(image.size(), 512u);
        EXPECT_EQ(Bytes(image.begin(), image.begin() + 300), Bytes(300, 0x33));
    }
}

} // namespace
