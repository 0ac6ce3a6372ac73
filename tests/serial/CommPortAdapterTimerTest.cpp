// The FTDI adapter's latency timer in the registry, lowered for the time the port is open,
// with the real port on a pseudo-terminal and the registry in memory.

#include "serial/CommPort.h"

#include "FakeDriverSettings.h"
#include "FakeRegistry.h"
#include "OpenPort.h"
#include "PseudoTerminal.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#ifdef Q_OS_LINUX

namespace serial::test {

namespace {

// Upper bound on waiting for the port-lost signal after the master side closes; the wait returns
// as soon as the signal has come.
constexpr int kWaitMs = 3000;
// The value this adapter's registry key starts with, which every ending must put back.
constexpr std::uint32_t kDriverDefaultMs = 16;
// The second adapter starts at a different value, so a put-back that wrote the wrong key, or wrote
// this adapter's value into it, shows in the final checks.
constexpr std::uint32_t kOtherPortsMs = 8;

// Each value is one way an opening ends; the parameterised test runs once per value.
enum class Ending { Close, Destroy, SwitchPort, DeviceLost };

struct EndingCase {
    const char *name;
    Ending ending;
};

// Lets gtest show the case by its name in test names and failure messages.
void PrintTo(const EndingCase &ending, std::ostream *out) {
    *out << ending.name;
}

// Two pseudo-terminals, each registered as an adapter keyed to its slave path, and a port whose
// driver settings and registry access both go through fakes; the port starts on the first line.
class CommPortAdapterTimerTest : public ::testing::TestWithParam<EndingCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_line.isOpen() && m_other.isOpen()) << "no pseudo-terminal available";
        m_adapter =
            m_registry.addFtdiAdapter("VID_0403+PID_6001+A", m_line.slavePath(), kDriverDefaultMs);
        m_otherAdapter =
            m_registry.addFtdiAdapter("VID_0403+PID_6001+B", m_other.slavePath(), kOtherPortsMs);
        m_port = std::make_unique<CommPort>(std::make_unique<FakeDriverSettingsAccess>(m_driver),
                                            std::make_unique<FakeRegistry>(m_registry));
        // Counted so that DeviceLost can wait until the port has noticed the closed master.
        QObject::connect(m_port.get(), &CommPort::portLost, [this] { ++m_losses; });
        m_port->setPortName(m_line.slavePath());
    }

    PseudoTerminal m_line;
    PseudoTerminal m_other;
    FakeDriver m_driver;
    FakeRegistryData m_registry; // outlives the port, which puts the timer back when destroyed
    QString m_adapter;
    QString m_otherAdapter;
    std::unique_ptr<CommPort> m_port;
    int m_losses = 0;
};

TEST_P(CommPortAdapterTimerTest, IsOneMsWhileOpenAndPutBackHoweverThePortCloses) {
    std::string error;
    ASSERT_TRUE(openPort(*m_port, error)) << error;
    // Opening lowers this adapter's timer to 1 ms.
    EXPECT_EQ(m_registry.latencyOf(m_adapter), 1u);

    QString switchError;
    switch (GetParam().ending) {
    case Ending::Close:
        m_port->close();
        break;
    case Ending::Destroy:
        m_port.reset();
        break;
    case Ending::SwitchPort:
        // The other port's adapter is lowered in its turn, this one's put back.
        ASSERT_TRUE(switchPort(*m_port, m_other.slavePath(), switchError))
            << switchError.toStdString();
        EXPECT_EQ(m_registry.latencyOf(m_otherAdapter), 1u);
        m_port->close();
        break;
    case Ending::DeviceLost:
        // Closing the master hangs up the slave; the port reports it through portLost, and the
        // checks below need the timer to be back by then.
        m_line.closeMaster();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_losses > 0; }, kWaitMs));
        break;
    }
    // This adapter is back at its starting value whatever the ending, and the other one, lowered
    // only in SwitchPort, is back at its own.
    EXPECT_EQ(m_registry.latencyOf(m_adapter), kDriverDefaultMs);
    EXPECT_EQ(m_registry.latencyOf(m_otherAdapter), kOtherPortsMs);
}

INSTANTIATE_TEST_SUITE_P(Endings, CommPortAdapterTimerTest,
                         ::testing::Values(EndingCase{"Close", Ending::Close},
                                           EndingCase{"Destroy", Ending::Destroy},
                                           EndingCase{"SwitchPort", Ending::SwitchPort},
                                           EndingCase{"DeviceLost", Ending::DeviceLost}),
                         [](const auto &info) { return std::string(info.param.name); });

// The path does not exist, yet the key is lowered before the opening is tried, so the failure must
// put it back straight away.
TEST(CommPortAdapterTimer, AFailedOpeningPutsTheTimerBackAtOnce) {
    FakeRegistryData registry;
    const QString missing =
        QStringLiteral("/dev/winlat-missing-%1").arg(QCoreApplication::applicationPid());
    const QString adapter =
        registry.addFtdiAdapter("VID_0403+PID_6001+A", missing, kDriverDefaultMs);
    FakeDriver driver;
    CommPort port(std::make_unique<FakeDriverSettingsAccess>(driver),
                  std::make_unique<FakeRegistry>(registry));
    port.setPortName(missing);
    std::string error;
    EXPECT_FALSE(port.open(error));
    EXPECT_EQ(registry.latencyOf(adapter), kDriverDefaultMs);
    EXPECT_EQ(registry.writes.size(), 2u); // lowered before the opening, put back after it
}

// The key is registered as not writable: the port cannot lower it, reports the value it keeps
// through latencyTimerKept, and still opens.
TEST(CommPortAdapterTimer, AKeyNotWritableIsToldOncePerPortAndThePortWorks) {
    PseudoTerminal line;
    ASSERT_TRUE(line.isOpen()) << "no pseudo-terminal available";
    FakeRegistryData registry;
    const QString adapter =
        registry.addFtdiAdapter("VID_0403+PID_6001+A", line.slavePath(), kDriverDefaultMs, false);
    QStringList notices;
    // A station makes a new port for each unit: still one notice.
    for (int opening = 0; opening < 2; ++opening) {
        FakeDriver driver;
        CommPort port(std::make_unique<FakeDriverSettingsAccess>(driver),
                      std::make_unique<FakeRegistry>(registry));
        QObject::connect(&port, &CommPort::latencyTimerKept, [&](const QString &name, quint32 ms) {
            notices << QStringLiteral("%1 %2").arg(name).arg(ms);
        });
        port.setPortName(line.slavePath());
        std::string error;
        ASSERT_TRUE(openPort(port, error)) << error;
        EXPECT_TRUE(port.isOpen());
        port.close();
        ASSERT_TRUE(openPort(port, error)) << error;
    }
    EXPECT_EQ(notices, QStringList{line.slavePath() + " 16"});
    EXPECT_EQ(registry.latencyOf(adapter), kDriverDefaultMs);
    // No write was recorded, so the unwritable key was never changed.
    EXPECT_TRUE(registry.writes.empty());
}

} // namespace

} // namespace serial::test

#endif
