/*
 * Checks that opening a port sets the driver's low-latency flag through the opened handle and
 * writes the settings it found back before that handle closes, for each way an opening can end. A
 * fake driver records every get and set with the handle and the device it belonged to, so the
 * tests check the order of the calls and what each targeted. The last test uses the platform's
 * real calls on a pseudo-terminal, where the get is refused, and checks that the port works anyway
 * and writes nothing back. expectWorks checks after each step that bytes still go both ways.
 */
#include "serial/CommPort.h"

#include "FakeDriverSettings.h"
#include "OpenPort.h"
#include "PseudoTerminal.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <vector>

#ifdef Q_OS_LINUX

namespace serial::test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = PseudoTerminal::Events;
using Kind = FakeDriver::Call::Kind;

constexpr int kWaitMs = 3000;
constexpr std::uint32_t kUartRate = 460800;

// Bytes go both ways, as before.
void expectWorks(CommPort &port, PseudoTerminal &line) {
    ASSERT_TRUE(port.isOpen());
    port.sendData(Bytes{0xA1, 0x00, 0xFF});
    EXPECT_EQ(line.receive(3, kWaitMs, Events::Hold), (Bytes{0xA1, 0x00, 0xFF}));
    // The wait is relative to this count, because totalReceived counts bytes when they arrive,
    // before they are read.
    const std::uint32_t before = port.totalReceived();
    ASSERT_TRUE(line.send(Bytes{0x11, 0x13}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.totalReceived() >= before + 2; }, kWaitMs));
    std::uint8_t byte = 0;
    Bytes received;
    while (port.read(byte))
        received.push_back(byte);
    EXPECT_EQ(received, (Bytes{0x11, 0x13}));
}

// How the port's opening ends.
enum class Ending { Close, Destroy, Reopen, SwitchPort, DeviceLost };

struct EndingCase {
    const char *name;
    Ending ending;
};

void PrintTo(const EndingCase &ending, std::ostream *out) {
    *out << ending.name;
}

class CommPortLowLatencyTest : public ::testing::TestWithParam<EndingCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_line.isOpen() && m_other.isOpen()) << "no pseudo-terminal available";
        // The fake driver starts with the adapter's settings, which the opening finds and the
        // put-back must restore.
        m_driver.settings = adapterSettings();
        m_port = std::make_unique<CommPort>(std::make_unique<FakeDriverSettingsAccess>(m_driver));
        QObject::connect(m_port.get(), &CommPort::portLost, [this] { ++m_losses; });
        m_port->setPortName(m_line.slavePath());
        m_port->setBaudRate(kUartRate);
    }

    PseudoTerminal m_line;
    PseudoTerminal m_other;
    FakeDriver m_driver; // outlives the port, which still writes to it when destroyed
    std::unique_ptr<CommPort> m_port;
    int m_losses = 0;
};

TEST_P(CommPortLowLatencyTest, SwitchesOnThroughThePortsHandleAndPutsBackBeforeItCloses) {
    // A snapshot taken before opening; it is the reference both for the flag set on opening and
    // for what the put-back writes.
    const DriverSettings found = m_driver.settings;
    std::string error;
    ASSERT_TRUE(openPort(*m_port, error)) << error;
    const auto &calls = m_driver.calls;
    // Exactly a get and then a set, on the same handle, with the get naming the slave device.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::Get);
    EXPECT_EQ(calls[1].kind, Kind::Set);
    EXPECT_EQ(calls[0].device, m_line.slavePath().toStdString());
    EXPECT_EQ(calls[1].port, calls[0].port);
    // Only the low-latency flag may change; every other field must stay as found.
    EXPECT_EQ(m_driver.settings.flags, found.flags | kLowLatencyFlag);
    EXPECT_TRUE(sameApartFromFlags(m_driver.settings, found));
    expectWorks(*m_port, m_line);

    QString switchError;
    switch (GetParam().ending) {
    case Ending::Close:
        m_port->close();
        break;
    case Ending::Destroy:
        m_port.reset();
        break;
    case Ending::Reopen:
        // openPort on a port that is already open reopens it, so the old handle's put-back has to
        // come before the new opening's calls.
        ASSERT_TRUE(openPort(*m_port, error)) << error;
        break;
    case Ending::SwitchPort:
        ASSERT_TRUE(switchPort(*m_port, m_other.slavePath(), switchError))
            << switchError.toStdString();
        break;
    case Ending::DeviceLost:
        m_line.closeMaster();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_losses > 0; }, kWaitMs));
        EXPECT_FALSE(m_port->isOpen());
        break;
    }

    // Whatever the ending, the third call is the put-back: a set on the first handle, still tied
    // to the first line, writing exactly what was found.
    ASSERT_GE(calls.size(), 3u);
    const FakeDriver::Call &putBack = calls[2];
    EXPECT_EQ(putBack.kind, Kind::Set);
    EXPECT_EQ(putBack.port, calls[0].port);
    EXPECT_EQ(putBack.device, m_line.slavePath().toStdString())
        << "put back after the handle had closed";
    EXPECT_TRUE(sameSettings(putBack.written, found));

    const Ending ending = GetParam().ending;
    // A new opening adds a get and a set, and closing it adds a sixth call, the put-back for the
    // new device.
    if (ending == Ending::Reopen || ending == Ending::SwitchPort) {
        // The new opening switches on again, found as the last one left it.
        const std::string device =
            (ending == Ending::Reopen ? m_line : m_other).slavePath().toStdString();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[3].kind, Kind::Get);
        EXPECT_EQ(calls[3].device, device);
        EXPECT_EQ(calls[4].kind, Kind::Set);
        // The get finds the settings as restored, so the flag is set on those again.
        EXPECT_EQ(m_driver.settings.flags, found.flags | kLowLatencyFlag);
        expectWorks(*m_port, ending == Ending::Reopen ? m_line : m_other);
        m_port->close();
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[5].device, device);
    } else {
        // Close, Destroy and DeviceLost end with the put-back and nothing after it.
        EXPECT_EQ(calls.size(), 3u);
    }
    EXPECT_TRUE(sameSettings(m_driver.settings, found));
    // Only the lost device reports a loss, and only once.
    EXPECT_EQ(m_losses, ending == Ending::DeviceLost ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, CommPortLowLatencyTest,
                         ::testing::Values(EndingCase{"Close", Ending::Close},
                                           EndingCase{"Destroy", Ending::Destroy},
                                           EndingCase{"Reopen", Ending::Reopen},
                                           EndingCase{"SwitchPort", Ending::SwitchPort},
                                           EndingCase{"DeviceLost", Ending::DeviceLost}),
                         [](const auto &info) { return std::string(info.param.name); });

// The system's own calls, watched: what each returned and why.
class WatchedPlatformAccess final : public DriverSettingsAccess {
public:
    struct Result {
        bool accepted;
        int error;
    };

    explicit WatchedPlatformAccess(std::vector<Result> &results) : m_results(results) {}

    bool get(PortHandle port, DriverSettings &settings) override {
        return watch(m_platform->get(port, settings));
    }
    bool set(PortHandle port, const DriverSettings &settings) override {
        return watch(m_platform->set(port, settings));
    }

private:
    bool watch(bool accepted) {
        // errno is read in the same expression, before the push_back runs, so no later call can
        // change it first.
        m_results.push_back({accepted, accepted ? 0 : errno});
        return accepted;
    }

    std::unique_ptr<DriverSettingsAccess> m_platform = makePlatformDriverSettingsAccess();
    std::vector<Result> &m_results;
};

TEST(CommPortOnAPseudoTerminalTest, TheRefusedSettingsCallIsIgnoredAndThePortWorksAsBefore) {
    PseudoTerminal line;
    ASSERT_TRUE(line.isOpen()) << "no pseudo-terminal available";
    std::vector<WatchedPlatformAccess::Result> results;
    int losses = 0;
    {
        CommPort port(std::make_unique<WatchedPlatformAccess>(results));
        QObject::connect(&port, &CommPort::portLost, [&] { ++losses; });
        port.setPortName(line.slavePath());
        port.setBaudRate(kUartRate);
        std::string error;
        ASSERT_TRUE(openPort(port, error)) << error;
        // Only the get is made: a pseudo-terminal refuses it with ENOTTY, and the port opens
        // anyway.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].accepted);
        EXPECT_EQ(results[0].error, ENOTTY);
        expectWorks(port, line);

        // A byte queued just before close still reaches the line.
        port.sendData(Bytes{0xA8});
        port.close();
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(line.receive(1, kWaitMs, Events::Hold), Bytes{0xA8});
    }
    // The get failed and nothing was changed, so neither the close nor the destruction writes
    // settings back.
    EXPECT_EQ(results.size(), 1u) << "wrote settings it had not changed";
    EXPECT_EQ(losses, 0);
}

} // namespace

} // namespace serial::test

#endif
