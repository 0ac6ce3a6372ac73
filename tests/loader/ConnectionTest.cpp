// The connection from Connect to Disconnect: opening with retries, the boot handshake,
// the resting states and reboot.

#include "ScriptedUnit.h"

#include "loader/Connection.h"
#include "loader/LoaderStates.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using fakes::Bytes;
using fakes::ConnectionRig;
using fakes::firmwarePath;
namespace states = loader::states;

// These are the panel indices the tests read: the opening-attempts text, the state number and the
// received-byte count.
constexpr int kPanelAttempts = 0;
constexpr int kPanelState = 4;
constexpr int kPanelReceived = 5;

// The six-byte boot reply is skipped so a test sees only what followed it. A shorter log gives an
// empty result.
Bytes sentAfterHandshake(const ConnectionRig &rig) {
    return Bytes(rig.port.sent.begin() + std::min<std::size_t>(6, rig.port.sent.size()),
                 rig.port.sent.end());
}

TEST(ConnectionOpening, RetriesEvery50msAndCountsFailedAttempts) {
    ConnectionRig rig;
    // Three failures and then a success make four open attempts. Each must come at least 50 ms
    // after the previous one on the rig's clock.
    rig.port.openFailuresLeft = 3;
    // With no announcement the unit stays silent, so stopping at the open is the whole run.
    rig.unit.announcement.clear();
    rig.stopWhen = [&] { return rig.port.opened; };
    rig.run();

    ASSERT_EQ(rig.port.openTimes.size(), 4u);
    for (std::size_t i = 1; i < rig.port.openTimes.size(); ++i)
        EXPECT_GE(rig.port.openTimes[i] - rig.port.openTimes[i - 1], 50u) << "attempt " << i;
    // The first failure shows 1; the panel keeps its last text after the port opened.
    EXPECT_TRUE(rig.view.panelShowed(kPanelAttempts, "try connect 1"));
    EXPECT_EQ(rig.view.panels[kPanelAttempts], "try connect 3");
    // openings counts successful opens only, while openTimes holds all four attempts.
    EXPECT_EQ(rig.port.openings, 1);
    EXPECT_FALSE(rig.port.opened) << "the port is closed when the connection ends";
    EXPECT_EQ(rig.port.calls.back(), "close");
}

// Link index 0 gives 460800, 1 gives 921600 and 2 gives 230400. With -1 no "baud" call is made at
// all.
TEST(ConnectionOpening, EachAttemptClosesSetsTheLinkRateOpensAndPurges) {
    struct Case {
        int link;
        std::vector<std::string> firstCalls;
    };
    const Case cases[] = {
        {0, {"close", "baud 460800", "open", "purge all"}},
        {1, {"close", "baud 921600", "open", "purge all"}},
        {2, {"close", "baud 230400", "open", "purge all"}},
        {-1, {"close", "open", "purge all"}}, // no link chosen: the rate is left as it is
    };
    for (const Case &c : cases) {
        ConnectionRig rig;
        rig.view.link = c.link;
        rig.unit.announcement.clear();
        rig.stopWhen = [&] { return rig.port.opened; };
        rig.run();
        // Only the first calls are compared, which belong to the first attempt.
        const std::vector<std::string> first(rig.port.calls.begin(),
                                             rig.port.calls.begin() + c.firstCalls.size());
        EXPECT_EQ(first, c.firstCalls) << "link " << c.link;
    }
}

TEST(ConnectionOpening, DisconnectWhileOpeningFailsEndsTheConnection) {
    ConnectionRig rig;
    rig.port.openFailuresLeft = 1000000;
    // State 7 is set beforehand so the test can see Disconnect put it back to
    // kAwaitBootAnnouncement.
    rig.shared.LoaderState = 7;
    rig.user = [&](int) {
        // The user acts only after several failed attempts, so both requests land while the
        // connection is still trying to open.
        if (rig.port.calls.size() > 20) {
            rig.shared.requestSendAll(); // Send all while failing is lost
            rig.shared.requestDisconnect();
        }
    };
    rig.run();

    EXPECT_TRUE(rig.view.chipVisible) << "the chip picture is shown even so";
    EXPECT_EQ(rig.port.reads, 0);
    EXPECT_EQ(rig.view.panelWrites[kPanelState], 0) << "the state panel is not written";
    EXPECT_EQ(rig.shared.LoaderState, states::kAwaitBootAnnouncement);
    EXPECT_FALSE(rig.port.opened);
    EXPECT_FALSE(rig.view.passLimitHit);
}

TEST(ConnectionOpening, ConnectHidesTheChipUntilThePortOpensAndClearsStopRequested) {
    ConnectionRig rig;
    rig.view.chipVisible = true;
    // A stop request left from before must be cleared at Connect. Otherwise the run would end
    // before the port opens, and openings would stay at 0.
    rig.shared.requestDisconnect(); // left over from the last Disconnect
    rig.port.openFailuresLeft = 2;
    bool hiddenWhileOpening = true;
    rig.unit.announcement.clear();
    rig.user = [&](int) {
        // This is checked on every pass: the chip must be hidden whenever the port is not open.
        hiddenWhileOpening = hiddenWhileOpening && (rig.port.opened || !rig.view.chipVisible);
    };
    rig.stopWhen = [&] { return rig.port.opened; };
    rig.run();
    EXPECT_TRUE(hiddenWhileOpening);
    EXPECT_TRUE(rig.view.chipVisible);
    EXPECT_EQ(rig.port.openings, 1);
}

TEST(BootHandshake, AnnouncementIsAnsweredWithTheSixByteReply) {
    ConnectionRig rig;
    rig.stopWhen = [&] { return rig.shared.isReady(); };
    rig.run();

    EXPECT_EQ(rig.port.sent, (Bytes{0xA1, 0x04, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(rig.view.bootPageShows, 1);
    EXPECT_TRUE(rig.unit.bootReplySeen);
    // Both queues are purged between the announcement and the reply.
    EXPECT_EQ(std::count(rig.port.calls.begin(), rig.port.calls.end(), "purge all"), 2);
    EXPECT_TRUE(rig.view.panelShowed(kPanelState, "999"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelState, "998"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelReceived, "4"));
}

TEST(BootHandshake, OnlyTheThirdByteOfTheAnnouncementCounts) {
    struct Case {
        Bytes announcement;
        bool recognised;
    };
    // Only byte 2 decides, and the announcement needs more than three bytes. So 0x54 there fails
    // even among 0x55s, and three 0x55 bytes are too short.
    const Case cases[] = {
        {{0x00, 0x00, 0x55, 0x00}, true},
        {{0x55, 0x55, 0x54, 0x55, 0x55}, false},
        {{0xFF, 0x01, 0x55, 0x02, 0x03, 0x04, 0x05}, true},
        {{0x55, 0x55, 0x55}, false}, // three bytes are not more than three
    };
    for (const Case &c : cases) {
        ConnectionRig rig;
        rig.unit.announcement = c.announcement;
        rig.stopWhen = [&] { return rig.view.passes > 50; };
        rig.run();
        EXPECT_EQ(rig.view.bootPageShows, c.recognised ? 1 : 0);
        EXPECT_EQ(rig.shared.LoaderState,
                  c.recognised ? states::kReady : states::kAwaitBootAnnouncement);
        EXPECT_EQ(rig.port.sent.empty(), !c.recognised) << "nothing is sent without it";
        // Reads that found data stay at three or fewer, so no second announcement is searched for.
        EXPECT_LE(rig.port.reads - rig.port.readsWithNothingWaiting, 3)
            << "a second announcement is not looked for";
    }
}

TEST(BootHandshake, AnnouncementTricklingInIsReadWithoutWaitingOnTheLine) {
    ConnectionRig rig;
    rig.unit.announcement.clear();
    // One byte arrives per pass once the port is open, so 0x55 at index 2 comes well after the
    // read starts.
    rig.user = [&](int pass) {
        static const Bytes bytes{0x10, 0x20, 0x55, 0x30, 0x40};
        const auto index = static_cast<std::size_t>(pass - 1);
        if (rig.port.opened && index < bytes.size())
            rig.port.arrive({bytes[index]});
    };
    rig.stopWhen = [&] { return rig.shared.isReady() || rig.view.passes > 100; };
    rig.run();
    EXPECT_EQ(rig.shared.LoaderState, states::kReady);
}

TEST(BootHandshake, SendAllBeforeTheAnnouncementIsReplacedByTheHandshake) {
    for (const bool recognised : {true, false}) {
        ConnectionRig rig;
        rig.unit.announcement.clear();
        rig.files.add(firmwarePath("os.pr"), Bytes(10, 1));
        rig.view.slots[0] = firmwarePath("os.pr");
        // Send all is requested at pass 3, before the announcement arrives at pass 6, and the
        // state panel shows 140 either way. With 0x55 the handshake takes over and no file starts.
        // With 0x56 the loop continues in 140 and starts slot 0 with command 0xA4.
        rig.user = [&](int pass) {
            if (pass == 3)
                rig.shared.requestSendAll();
            if (pass == 6)
                rig.port.arrive({0, 0, static_cast<std::uint8_t>(recognised ? 0x55 : 0x56), 0});
        };
        rig.stopWhen = [&] { return rig.view.passes > 60; };
        rig.run();
        EXPECT_TRUE(rig.view.panelShowed(kPanelState, "140"));
        if (recognised) {
            EXPECT_EQ(rig.view.bootPageShows, 1);
            EXPECT_TRUE(rig.unit.fileStarts.empty());
        } else {
            EXPECT_EQ(rig.view.bootPageShows, 0);
            ASSERT_FALSE(rig.unit.fileStarts.empty()) << "the main loop starts in 140";
            EXPECT_EQ(rig.unit.fileStarts.front(), 0xA4);
        }
    }
}

TEST(RestingStates, RebootSendsTheRequestAndRestsInIdle) {
    ConnectionRig rig;
    rig.user = [&](int) {
        // Reboot is requested only while no reboot has reached the unit, so it is sent exactly
        // once.
        if (rig.shared.isReady() && rig.unit.reboots == 0)
            rig.shared.requestReboot();
    };
    rig.stopWhen = [&] { return rig.view.passes > 40; };
    rig.run();

    EXPECT_EQ(sentAfterHandshake(rig), (Bytes{0xA8, 0x00}));
    EXPECT_EQ(rig.unit.reboots, 1);
    EXPECT_EQ(rig.shared.LoaderState, states::kIdle);
    // The call just before the final close is an input purge.
    EXPECT_EQ(rig.port.calls[rig.port.calls.size() - 2], "purge in");
}

TEST(RestingStates, IdleIterationsSleepInsteadOfSpinning) {
    // Awaiting an announcement that never comes, resting in 0, 1000 and an unknown state.
    for (const std::int32_t resting : {-1, states::kReady, states::kIdle, 141, 4711}) {
        ConnectionRig rig;
        if (resting < 0)
            rig.unit.announcement.clear();
        rig.user = [&](int pass) {
            if (pass == 5 && resting >= 0)
                rig.shared.LoaderState = resting;
        };
        rig.stopWhen = [&] { return rig.view.passes >= 200; };
        rig.run();
        // At least 190 of the 200 passes must be waiting passes rather than busy ones.
        EXPECT_GE(rig.view.waitingPasses, 190) << "state " << resting;
        EXPECT_TRUE(rig.unit.fileStarts.empty());
    }
}

TEST(PortLoss, TheLoopGoesOnWithoutThePortUntilDisconnect) {
    ConnectionRig rig;
    rig.files.add(firmwarePath("os.pr"), Bytes(1000, 3));
    rig.view.slots[0] = firmwarePath("os.pr");
    rig.user = [&](int) {
        if (rig.shared.isReady())
            rig.shared.requestSendAll();
        // After two blocks the port is marked closed and acknowledgements stop, so a third block
        // would prove sending went on without the port.
        if (rig.unit.blocks.size() == 2 && rig.port.opened) {
            rig.port.opened = false; // the adapter is pulled out
            rig.unit.ack = [](std::uint8_t, int, std::uint8_t) { return Bytes{}; };
        }
    };
    rig.stopWhen = [&] { return rig.view.passes > 300; };
    rig.run();

    EXPECT_EQ(rig.unit.blocks.size(), 2u);
    EXPECT_GE(rig.view.waitingPasses, 250) << "no spinning after the loss";
    EXPECT_FALSE(rig.view.passLimitHit);
    EXPECT_EQ(rig.port.calls.back(), "close");
}

TEST(PortLoss, ACountRestartedBelowTheMarkReadsNothingThatIsNotThere) {
    // A port switched while a reply is awaited restarts the count at 0: the unsigned
    // difference is then large, and the reads must find nothing rather than wait.
    ConnectionRig rig;
    rig.files.add(firmwarePath("os.pr"), Bytes(600, 5));
    rig.view.slots[0] = firmwarePath("os.pr");
    bool switched = false;
    // On the second block (n is 1), and only the first time, the received count and input are
    // reset to zero. The real reply is queued in arriveLater behind three empty entries.
    rig.unit.ack = [&](std::uint8_t, int n, std::uint8_t sum) {
        if (n == 1 && !switched) {
            switched = true;
            rig.port.received = 0;
            rig.port.input.clear();
            rig.unit.arriveLater = {{}, {}, {}, {0xA9, sum}};
            return Bytes{};
        }
        return Bytes{0xA9, sum};
    };
    rig.user = [&](int) {
        if (rig.shared.isReady())
            rig.shared.requestSendAll();
    };
    rig.stopWhen = [&] {
        // The run ends once panel 1 reports the file written, which needs the delayed reply to be
        // read after the count restarted.
        return rig.view.panelShowed(1, "File os.pr written") || rig.view.passes > 400;
    };
    rig.run();
    EXPECT_TRUE(rig.view.panelShowed(1, "File os.pr written"));
    // A positive count shows reads were made and found nothing instead of waiting for bytes that
    // were not there.
    EXPECT_GT(rig.port.readsWithNothingWaiting, 0);
}

} // namespace
