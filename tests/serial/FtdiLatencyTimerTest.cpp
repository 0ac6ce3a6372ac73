// Lowering an FTDI adapter's latency timer in the registry for the time its port is open.

#include "serial/FtdiLatencyTimer.h"

#include "FakeRegistry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace serial::test {

namespace {

using Outcome = FtdiLatencyLowering::Outcome;

// The timer value COM5's entry starts with in most cases; while the port is open the expected
// value is 1, and after restore() this value is expected back.
constexpr std::uint32_t kDriverDefaultMs = 16;
// Differs from both 16 and 1, so any write that reaches COM12's adapter would show up in the final
// check.
constexpr std::uint32_t kOtherPortsMs = 8;

// One row per run: what lower() is given and finds, what it should report, and the timer value
// expected while the port is open and after it closes; an empty optional means the key has no
// LatencyTimer value at all.
struct LoweringCase {
    const char *name;
    const char *portOpened;               // the adapter's entry is for COM5
    std::optional<std::uint32_t> foundMs; // COM5's LatencyTimer; none: the entry has none
    bool writable;
    // Written straight into the fake's data between lower() and restore(), so it is not logged in
    // `writes` and stands for another program's change.
    std::optional<std::uint32_t> setMeanwhileMs; // someone else's value while the port is open
    Outcome outcome;
    std::optional<std::uint32_t> whileOpenMs;
    std::optional<std::uint32_t> afterCloseMs;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const LoweringCase &lowering, std::ostream *out) {
    *out << lowering.name;
}

class FtdiLatencyLoweringTest : public ::testing::TestWithParam<LoweringCase> {};

TEST_P(FtdiLatencyLoweringTest, ChangesOnlyTheOpenedAdaptersTimerAndPutsBackOnlyItsOwnValue) {
    const LoweringCase &c = GetParam();
    FakeRegistryData data;
    // A second adapter under the same bus key, so lower() has to pick its entry by PortName rather
    // than take the only one there.
    const QString other = data.addFtdiAdapter("VID_0403+PID_6001+B", "COM12", kOtherPortsMs);
    const QString adapter =
        data.addFtdiAdapter("VID_0403+PID_6001+A", "COM5", c.foundMs, c.writable);
    FakeRegistry registry(data);
    FtdiLatencyLowering lowering(registry);

    // The name may differ from the stored PortName in case or be given as a device path, as the
    // rows show.
    EXPECT_EQ(lowering.lower(QString::fromLatin1(c.portOpened)), c.outcome);
    EXPECT_EQ(data.latencyOf(adapter), c.whileOpenMs);
    if (c.setMeanwhileMs)
        data.keys[adapter].dwords[kFtdiLatencyTimerValue] = *c.setMeanwhileMs;
    lowering.restore();
    EXPECT_EQ(data.latencyOf(adapter), c.afterCloseMs);
    // Both restore() calls must leave the same value, so a put-back happens at most once.
    lowering.restore(); // a second closing changes nothing
    EXPECT_EQ(data.latencyOf(adapter), c.afterCloseMs);

    EXPECT_EQ(data.latencyOf(other), kOtherPortsMs) << "another port's adapter was touched";
    // Every recorded write must be to COM5's key; the fake logs only writes that succeeded, so a
    // refused key leaves nothing here.
    for (const FakeRegistryData::Write &write : data.writes)
        EXPECT_EQ(write.key, adapter);
}

// Two rows turn on what restore() finds: 4 differs from the 1 it wrote, so 4 stays, while finding
// 1 again lets it write 16 back.
INSTANTIATE_TEST_SUITE_P(
    Cases, FtdiLatencyLoweringTest,
    ::testing::Values(
        LoweringCase{"LoweredWhileOpenAndPutBack",
                     "COM5",
                     kDriverDefaultMs,
                     true,
                     {},
                     Outcome::Lowered,
                     1,
                     kDriverDefaultMs},
        LoweringCase{"PortNameInOtherCase", "com5", 255, true, {}, Outcome::Lowered, 1, 255},
        LoweringCase{"PortNameAsDevicePath",
                     "\\\\.\\COM5",
                     kDriverDefaultMs,
                     true,
                     {},
                     Outcome::Lowered,
                     1,
                     kDriverDefaultMs},
        LoweringCase{"NoEntryForThePort",
                     "COM6",
                     kDriverDefaultMs,
                     true,
                     {},
                     Outcome::NotFtdi,
                     kDriverDefaultMs,
                     kDriverDefaultMs},
        LoweringCase{"EntryWithoutATimer", "COM5", {}, true, {}, Outcome::NotFtdi, {}, {}},
        LoweringCase{"AlreadyOneMs", "COM5", 1, true, {}, Outcome::AlreadyLow, 1, 1},
        LoweringCase{"ZeroLeftAlone", "COM5", 0, true, {}, Outcome::AlreadyLow, 0, 0},
        LoweringCase{"KeyNotWritable",
                     "COM5",
                     kDriverDefaultMs,
                     false,
                     {},
                     Outcome::Refused,
                     kDriverDefaultMs,
                     kDriverDefaultMs},
        LoweringCase{"ChangedBySomeoneElseStays", "COM5", kDriverDefaultMs, true, 4,
                     Outcome::Lowered, 1, 4},
        LoweringCase{"ChangedBackToOursIsPutBack", "COM5", kDriverDefaultMs, true, 1,
                     Outcome::Lowered, 1, kDriverDefaultMs}),
    [](const auto &info) { return std::string(info.param.name); });

// The second lowering finds the 1 the first wrote and so owns nothing; its restore() must leave 1,
// and only the first one's restore() brings back 16.
TEST(FtdiLatencyLowering, ASecondProgramFindingOneMsLeavesTheFirstOnesValueToIt) {
    FakeRegistryData data;
    const QString adapter = data.addFtdiAdapter("VID_0403+PID_6015+C", "COM7", kDriverDefaultMs);
    FakeRegistry registry(data);
    FtdiLatencyLowering first(registry);
    FtdiLatencyLowering second(registry);
    ASSERT_EQ(first.lower("COM7"), Outcome::Lowered);
    EXPECT_EQ(second.lower("COM7"), Outcome::AlreadyLow);
    second.restore();
    EXPECT_EQ(data.latencyOf(adapter), 1u) << "the second put back what it had not changed";
    first.restore();
    EXPECT_EQ(data.latencyOf(adapter), kDriverDefaultMs);
}

TEST(FtdiLatencyTimer, IsReadForTheAdapterOfThePortOnly) {
    FakeRegistryData data;
    data.addFtdiAdapter("VID_0403+PID_6001+A", "COM5", kDriverDefaultMs);
    data.addFtdiAdapter("VID_0403+PID_6001+B", "COM12", kOtherPortsMs);
    FakeRegistry registry(data);
    EXPECT_EQ(ftdiLatencyTimerMs(registry, "COM5"), kDriverDefaultMs);
    EXPECT_EQ(ftdiLatencyTimerMs(registry, "COM12"), kOtherPortsMs);
    EXPECT_EQ(ftdiLatencyTimerMs(registry, "COM1"), std::nullopt);
    // "COM" is only a prefix of the stored names and must match neither adapter, just as "COM1"
    // must not match COM12.
    EXPECT_EQ(ftdiLatencyTimerMs(registry, "COM"), std::nullopt);
}

TEST(FtdiLatencyTimer, TheNoticeIsGivenOncePerPortInARun) {
    // Names of this test's own: the record is the process's.
    EXPECT_TRUE(firstLatencyNoticeFor("COM201"));
    EXPECT_FALSE(firstLatencyNoticeFor("COM201"));
    // The record ignores case, so the lower-case name counts as the port already noticed.
    EXPECT_FALSE(firstLatencyNoticeFor("com201"));
    EXPECT_TRUE(firstLatencyNoticeFor("COM202"));
}

} // namespace

} // namespace serial::test
