/*
 * Tests LowLatencyMode against a FakeDriver whose log records every read and write of a port's
 * driver settings. switchOn() must read the settings and, only when the low-latency flag is clear,
 * write them back with that flag added and nothing else changed. restore() must then write the
 * settings it found exactly once, and forget() must drop them so nothing is written to a handle
 * that may have been reused.
 */
#include "serial/LowLatencyMode.h"

#include "FakeDriverSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#ifdef Q_OS_LINUX

namespace serial::test {

namespace {

using Kind = FakeDriver::Call::Kind;

constexpr PortHandle kPort = 42;

// Reduces the log to the order of reads and writes, which is what the sequence tests compare.
std::vector<Kind> kindsOf(const std::vector<FakeDriver::Call> &calls) {
    std::vector<Kind> kinds;
    for (const auto &call : calls)
        kinds.push_back(call.kind);
    return kinds;
}

class LowLatencyModeTest : public ::testing::Test {
protected:
    // Declared before m_mode so the driver exists when the fake access takes a reference to it,
    // and is destroyed after the mode that uses it.
    FakeDriver m_driver;
    LowLatencyMode m_mode{std::make_unique<FakeDriverSettingsAccess>(m_driver)};
};

struct PortCase {
    const char *name;
    bool flagAlreadySet;
    bool refuseGet;
    bool refuseSet;
    // True only when the flag was clear and the driver accepted both the read and the write.
    bool switchedOn; // the flag was added, and the settings found are put back
};

void PrintTo(const PortCase &port, std::ostream *out) {
    *out << port.name;
}

class LowLatencyModePortTest : public LowLatencyModeTest,
                               public ::testing::WithParamInterface<PortCase> {};

TEST_P(LowLatencyModePortTest, AddsOnlyTheFlagAndPutsBackWhatItFoundOnlyWhenItChangedIt) {
    const PortCase &port = GetParam();
    DriverSettings found = adapterSettings();
    if (port.flagAlreadySet)
        found.flags |= kLowLatencyFlag;
    m_driver.settings = found;
    m_driver.refuseGet = port.refuseGet;
    m_driver.refuseSet = port.refuseSet;

    m_mode.switchOn(kPort);
    const auto &calls = m_driver.calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, Kind::Get);
    EXPECT_EQ(calls.front().port, kPort);
    // A write follows only a read that succeeded and found the flag clear; a write the driver
    // refuses is still logged, so WriteRefused also counts two calls.
    const bool triedToSet = !port.refuseGet && !port.flagAlreadySet;
    ASSERT_EQ(calls.size(), triedToSet ? 2u : 1u);
    if (triedToSet) {
        const DriverSettings &written = calls[1].written;
        EXPECT_EQ(calls[1].kind, Kind::Set);
        EXPECT_EQ(calls[1].port, kPort);
        EXPECT_EQ(written.flags, found.flags | kLowLatencyFlag);
        // adapterSettings() leaves no field at zero, so a field that was cleared or replaced would
        // not go unnoticed.
        EXPECT_TRUE(sameApartFromFlags(written, found)) << "a field besides the flags changed";
    }
    // The fake leaves its settings alone on any refused call, so they differ from what was found
    // only when the flag was really added.
    EXPECT_EQ(sameSettings(m_driver.settings, found), !port.switchedOn);

    const std::size_t callsBeforeClosing = calls.size();
    m_mode.restore();
    m_mode.restore(); // a second closing has nothing left to put back
    if (port.switchedOn) {
        ASSERT_EQ(calls.size(), callsBeforeClosing + 1);
        EXPECT_EQ(calls.back().kind, Kind::Set);
        EXPECT_EQ(calls.back().port, kPort);
        EXPECT_TRUE(sameSettings(calls.back().written, found));
    } else {
        EXPECT_EQ(calls.size(), callsBeforeClosing) << "wrote settings it had not changed";
    }
    if (!port.refuseSet) {
        EXPECT_TRUE(sameSettings(m_driver.settings, found));
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, LowLatencyModePortTest,
                         ::testing::Values(PortCase{"FlagClear", false, false, false, true},
                                           PortCase{"FlagAlreadySet", true, false, false, false},
                                           PortCase{"NoDriverSettings", false, true, false, false},
                                           PortCase{"WriteRefused", false, false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The driver accepts the flag write, then refuses the put-back; the log must show a single
// put-back attempt, since the second restore() finds nothing left to write.
TEST_F(LowLatencyModeTest, APutBackRefusedBecauseTheDeviceIsGoneIsTriedOnce) {
    m_driver.settings = adapterSettings();
    m_mode.switchOn(kPort);
    m_driver.refuseSet = true;
    m_mode.restore();
    m_mode.restore();
    EXPECT_EQ(kindsOf(m_driver.calls), (std::vector{Kind::Get, Kind::Set, Kind::Set}));
}

TEST_F(LowLatencyModeTest, APortClosedBehindItsBackIsNotWrittenToAgain) {
    // The handle's number may belong to another file by then.
    m_driver.settings = adapterSettings();
    m_mode.switchOn(kPort);
    m_mode.forget();
    m_mode.restore();
    EXPECT_EQ(kindsOf(m_driver.calls), (std::vector{Kind::Get, Kind::Set}));
}

// The second opening differs in custom_divisor (13 against 26), so putting back the first
// opening's settings on the second handle would be caught; sets[0] and sets[2] are switchOn's
// writes, sets[1] and sets[3] the put-backs.
TEST_F(LowLatencyModeTest, EachOpeningPutsBackWhatThatOpeningFound) {
    const DriverSettings first = adapterSettings();
    m_driver.settings = first;
    m_mode.switchOn(kPort);
    m_mode.restore();

    DriverSettings second = adapterSettings();
    second.custom_divisor = 13;
    m_driver.settings = second;
    m_mode.switchOn(kPort + 1);
    m_mode.restore();

    const auto sets = m_driver.sets();
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_TRUE(sameSettings(sets[1].written, first));
    EXPECT_EQ(sets[3].port, kPort + 1);
    EXPECT_TRUE(sameSettings(sets[3].written, second));
    EXPECT_TRUE(sameSettings(m_driver.settings, second));
}

} // namespace

} // namespace serial::test

#endif
