// Connect, the boot handshake, Reboot and Disconnect through the real serial port on a
// pseudo-terminal, with the simulated unit on the other side.

#include "WindowSession.h"

#include "loader/LoaderStates.h"
#include "ui/RadioGroup.h"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using e2e::WindowSession;
namespace states = loader::states;
using unitsim::Direction;
using unitsim::MessageKind;

// Keeps only the transcript entries whose direction is In, in transcript order, which are what the
// unit took in from the loader; the result is empty if the loader sent nothing.
std::vector<unitsim::TranscriptEntry> fromLoader(const unitsim::SimulatedUnit &unit) {
    std::vector<unitsim::TranscriptEntry> in;
    for (const auto &entry : unit.transcript()) {
        if (entry.direction == Direction::In)
            in.push_back(entry);
    }
    return in;
}

// Only announceDelay is set, to 30 ms; every other option keeps its default, so each test changes
// just what it needs.
unitsim::UnitOptions quickUnit() {
    unitsim::UnitOptions options;
    options.announceDelay = 30ms;
    return options;
}

// Each case builds its own session and unit, and each link index of RadioGroup1 is paired with the
// baud rate the unit must see: 0 with 460800, 1 with 921600 and 2 with 230400.
TEST(ConnectionE2e, UnitSeesTheLineOfEachLinkType) {
    struct Case {
        int link;
        std::uint32_t baud;
    };
    for (const Case c : {Case{0, 460800}, Case{1, 921600}, Case{2, 230400}}) {
        unitsim::UnitOptions options = quickUnit();
        options.requireExpectedLine = true;
        WindowSession session(options);
        session.startUnit();
        // The link type is chosen before connect runs the steps, so the connection opens the port
        // with this link's line settings.
        session.form.findChild<ui::RadioGroup *>("RadioGroup1")->setItemIndex(c.link);
        session.then("line settings",
                     [&] { return session.unit().observations().lineSettings.has_value(); });
        session.then("boot mode", [&] { return session.state() == states::kReady; });
        session.connect();

        // Read after connect has returned; the port is then expected closed, so the settings come
        // from what the unit recorded during the connection.
        const auto line = session.unit().observations().lineSettings;
        ASSERT_TRUE(line) << "link " << c.link;
        EXPECT_EQ(line->baudRate, c.baud);
        EXPECT_EQ(line->dataBits, 8);
        EXPECT_EQ(line->parity, unitsim::Parity::None);
        EXPECT_EQ(line->stopBits, 2);
        EXPECT_EQ(line->flowControl, unitsim::FlowControl::None);
        EXPECT_FALSE(session.form.commPort().isOpen()) << "Disconnect closes the port";
    }
}

TEST(ConnectionE2e, AnnouncementIsAnsweredWithExactlyTheSixByteReply) {
    WindowSession session(quickUnit());
    session.startUnit();
    session.then("boot reply", [&] { return session.unit().observations().bootReply.received; });
    session.then("state 0", [&] { return session.state() == states::kReady; });
    // The timer starts on the first call and the step holds once more than 100 ms have passed. The
    // shared pointer keeps that state across copies of the lambda. The wait gives the loader time
    // to send anything beyond the reply, so the count of one below means something.
    session.then("a moment more", [t = std::make_shared<QElapsedTimer>()] {
        if (!t->isValid())
            t->start();
        return t->elapsed() > 100;
    });
    session.connect();

    const auto in = fromLoader(session.unit());
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].kind, MessageKind::BootReply);
    // Compared byte for byte: a reply the unit judged correct still fails here if a byte is added,
    // dropped or changed.
    EXPECT_EQ(in[0].bytes, (std::vector<std::uint8_t>{0xA1, 0x04, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_TRUE(session.unit().observations().bootReply.correct);
    EXPECT_TRUE(session.visible("cxPageControl1"));
    EXPECT_TRUE(session.visible("Image1"));
    // panelShowed looks in the panel's log, so both texts count even though the panel has moved on
    // from the first.
    EXPECT_TRUE(session.form.panelShowed(4, "999"));
    EXPECT_TRUE(session.form.panelShowed(4, "0"));
}

TEST(ConnectionE2e, AnnouncementWithoutMarkerLeavesTheLoaderWaitingAndSilent) {
    unitsim::UnitOptions options = quickUnit();
    // The unit announces with these five bytes instead of its default announcement; the loader
    // must neither answer them nor leave its waiting state.
    options.announcement = {0x07, 0x82, 0x56, 0x00, 0x11};
    WindowSession session(options);
    session.startUnit();
    session.then("announced", [&] { return session.unit().observations().announcements >= 1; });
    session.then("counted", [&] { return session.panel(5) == "5"; });
    session.then("a moment more", [t = std::make_shared<QElapsedTimer>()] {
        if (!t->isValid())
            t->start();
        return t->elapsed() > 200;
    });
    session.connect();

    // After the silence and the disconnect the loader is still waiting for an announcement, and
    // the boot page was never shown.
    EXPECT_EQ(session.state(), states::kAwaitBootAnnouncement);
    EXPECT_TRUE(fromLoader(session.unit()).empty()) << "nothing is sent";
    EXPECT_FALSE(session.visible("cxPageControl1"));
}

TEST(ConnectionE2e, RebootSendsTheRequestAndRestsInIdle) {
    WindowSession session(quickUnit());
    session.startUnit();
    // The third argument runs once, when the condition first holds, so Reboot is clicked only
    // after boot mode is reached.
    session.then(
        "boot mode", [&] { return session.state() == states::kReady; },
        [&] { session.form.BitBtn9Click(); });
    session.then("reboot request",
                 [&] { return session.unit().observations().rebootRequests == 1; });
    session.connect();

    const auto in = fromLoader(session.unit());
    // Two messages: the boot reply, then the reboot request as the second.
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[1].kind, MessageKind::Reboot);
    EXPECT_EQ(in[1].bytes, (std::vector<std::uint8_t>{0xA8, 0x00}));
    EXPECT_EQ(session.state(), states::kIdle);
}

TEST(ConnectionE2e, DisconnectWhileTheOpeningStillFails) {
    // No unit is started and the port path does not exist, so each opening fails and is retried;
    // panel 0 logs the attempt count.
    WindowSession session;
    session.form.commPort().setPortName(QStringLiteral("/dev/no-such-adapter"));
    // The log, not the panel now: a slow pass must not let "try connect 3" go by unseen.
    session.then("retrying", [&] { return session.form.panelShowed(0, "try connect 3"); });
    session.connect();

    EXPECT_FALSE(session.form.commPort().isOpen());
    EXPECT_TRUE(session.visible("Image1"));
    EXPECT_EQ(session.state(), states::kAwaitBootAnnouncement);
    // False here shows the Connect handler has returned rather than still retrying.
    EXPECT_FALSE(session.form.connectionRunning());
}

TEST(ConnectionE2e, VanishedAdapterIsReportedOnceAndConnectRecoversAtTheSamePath) {
    // The process id in the link name keeps test runs that happen at the same time off each
    // other's path.
    const auto link =
        std::filesystem::temp_directory_path() / ("unit-sim-link-" + std::to_string(::getpid()));
    unitsim::UnitOptions options = quickUnit();
    options.linkPath = link;
    WindowSession session(options);
    session.startUnit();
    session.form.commPort().setPortName(QString::fromStdString(link.string()));
    int losses = 0;
    QObject::connect(&session.form.commPort(), &serial::CommPort::portLost, [&] { ++losses; });

    session.then(
        "boot mode", [&] { return session.state() == states::kReady; },
        [&] { session.unit().vanish(); });
    session.then("port closed", [&] { return !session.form.commPort().isOpen(); });
    session.then("a while without the port", [t = std::make_shared<QElapsedTimer>()] {
        if (!t->isValid())
            t->start();
        return t->elapsed() > 300;
    });
    session.connect();
    // Exactly one loss, although the connection kept running for at least 300 ms without its port.
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(e2e::closeMessageBoxes(QString::fromStdString(link.string())))
        << "a message names the lost port";

    std::string path, error;
    // The unit is brought back at the same link path; the port name is not set again before the
    // second connect.
    ASSERT_TRUE(session.unit().comeBack(path, error)) << error;
    session.then("boot mode again", [&] { return session.state() == states::kReady; });
    session.connect();
    // Still one: the second connection ends by Disconnect, which adds no portLost.
    EXPECT_EQ(losses, 1);
    EXPECT_TRUE(session.unit().waitUntil([](const auto &o) { return o.bootReplies == 2; },
                                         e2e::kMustComeWithin));
}

TEST(ConnectionE2e, ChoosingAnotherPortWhileConnectedSwitchesAtOnce) {
    WindowSession session(quickUnit());
    session.startUnit();
    // A second unit on its own pseudo-terminal, started outside the session.
    unitsim::SimulatedUnit other(quickUnit());
    std::string error;
    ASSERT_TRUE(other.start(error)) << error;
    const QString otherPort = QString::fromStdString(other.portPath());

    session.then(
        "boot mode", [&] { return session.state() == states::kReady; },
        [&] { session.form.nrDeviceBox1Change(otherPort); });
    session.then(
        "the other unit opened", [&] { return other.observations().openings == 1; },
        [&] { session.form.BitBtn9Click(); });
    session.then(
        "reboot on the other unit", [&] { return other.observations().rebootRequests == 1; },
        [&] { session.form.nrDeviceBox1Change(QStringLiteral("/dev/no-such-adapter")); });
    session.then("the failed switch closed the port",
                 [&] { return !session.form.commPort().isOpen(); });
    session.connect();

    // The first unit got no reboot request, so the click went only to the port switched to.
    EXPECT_EQ(session.unit().observations().rebootRequests, 0);
    EXPECT_TRUE(session.unit().waitUntil([](const auto &o) { return o.closings == 1; },
                                         e2e::kMustComeWithin));
    EXPECT_TRUE(e2e::closeMessageBoxes(QStringLiteral("/dev/no-such-adapter")))
        << "an error message names the port that could not be opened";
}

} // namespace
