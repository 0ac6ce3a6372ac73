// The unit-sim program's command line, as read into options.
#include "unit-sim/CommandLine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace unitsim::testing {
namespace {

using namespace std::chrono_literals;

struct ArgumentsCase {
    const char *name;
    std::vector<std::string> arguments;
    std::function<void(const CommandLine &)> check;
};

void PrintTo(const ArgumentsCase &argumentsCase, std::ostream *out) {
    *out << argumentsCase.name;
}

std::vector<ArgumentsCase> argumentsCases() {
    return {
        {"FaultSelectorsNameFileAndBlock",
         {"--wrong-checksum", "A5:2", "--wrong-checksum-attempts", "2", "--no-ack-after=3",
          "--vanish-after", "a7:10", "--no-echo", "any"},
         [](const CommandLine &line) {
             const Faults &faults = line.options.faults;
             ASSERT_TRUE(faults.wrongChecksum && faults.noAckAfter && faults.vanishAfter &&
                         faults.noEcho);
             EXPECT_EQ(faults.wrongChecksum->command, 0xA5);
             EXPECT_EQ(faults.wrongChecksum->block, 2);
             EXPECT_EQ(faults.wrongChecksumAttempts, 2);
             EXPECT_FALSE(faults.noAckAfter->command);
             EXPECT_EQ(faults.noAckAfter->block, 3);
             EXPECT_EQ(faults.vanishAfter->command, 0xA7);
             EXPECT_EQ(faults.vanishAfter->block, 10);
             EXPECT_FALSE(faults.noEcho->command);
         }},
        {"NoiseBytesAndTarget",
         {"--noise", "11 A9 22", "--noise-on", "A4:1"},
         [](const CommandLine &line) {
             ASSERT_TRUE(line.options.faults.noiseBeforeReply);
             const NoiseFault &noise = *line.options.faults.noiseBeforeReply;
             EXPECT_EQ(noise.bytes, (Bytes{0x11, 0xA9, 0x22}));
             ASSERT_TRUE(noise.onlyBlock);
             EXPECT_EQ(noise.onlyBlock->command, 0xA4);
             EXPECT_EQ(noise.onlyBlock->block, 1);
         }},
        {"RandomNoiseOnAcks",
         {"--noise=random:5", "--noise-on=acks"},
         [](const CommandLine &line) {
             const NoiseFault &noise = *line.options.faults.noiseBeforeReply;
             EXPECT_TRUE(noise.bytes.empty());
             EXPECT_EQ(noise.randomCount, 5);
             EXPECT_EQ(noise.target, NoiseTarget::Acks);
         }},
        {"AnnouncementAndTiming",
         {"--announce", "0x01,0x02,0x55,0x04", "--manual", "--announce-once", "--reply-delay", "25",
          "--pace", "--require-line", "--back-after", "300"},
         [](const CommandLine &line) {
             const UnitOptions &options = line.options;
             EXPECT_EQ(options.announcement, (Bytes{0x01, 0x02, 0x55, 0x04}));
             EXPECT_EQ(options.announceMode, AnnounceMode::Manual);
             EXPECT_FALSE(options.announceEachOpening);
             EXPECT_EQ(options.replyDelay, 25ms);
             EXPECT_TRUE(options.pace);
             EXPECT_TRUE(options.requireExpectedLine);
             EXPECT_EQ(options.comeBackAfter, 300ms);
         }},
    };
}

class CommandLineTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, OptionsAreTakenAsWritten) {
    const CommandLine line = parseCommandLine(GetParam().arguments);
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    GetParam().check(line);
}

INSTANTIATE_TEST_SUITE_P(Good, CommandLineTest, ::testing::ValuesIn(argumentsCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every option is in the help, so that nobody has to read the code to find one.
TEST(UsageTextTest, ListsEveryOptionWithItsValue) {
    const std::string help = usageText("unit-sim");
    for (const char *option : {"--link PATH",
                               "--out DIR",
                               "-q,--quiet",
                               "--announce HEX",
                               "--announce-delay MS",
                               "--manual",
                               "--announce-once",
                               "--require-line",
                               "--pace",
                               "--reply-delay MS",
                               "--noise random[:N]|HEX",
                               "--noise-on all|echoes|acks|[FILE:]BLOCK",
                               "--wrong-checksum [FILE:]BLOCK",
                               "--no-echo FILE|any",
                               "--no-ack-after [FILE:]BLOCK",
                               "--vanish-after [FILE:]BLOCK",
                               "--back-after MS",
                               "--seed N",
                               "--exit-on-reboot",
                               "-h,--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.rfind("Usage: unit-sim", 0), 0u) << help;
}

struct WrongArgumentsCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *error;
};

void PrintTo(const WrongArgumentsCase &wrongCase, std::ostream *out) {
    *out << wrongCase.name;
}

class WrongCommandLineTest : public ::testing::TestWithParam<WrongArgumentsCase> {};

TEST_P(WrongCommandLineTest, NamesTheOptionAndWhatItNeeds) {
    const CommandLine line = parseCommandLine(GetParam().arguments);
    ASSERT_EQ(line.action, CommandLine::Action::Fail);
    EXPECT_EQ(line.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Wrong, WrongCommandLineTest,
    ::testing::Values(
        WrongArgumentsCase{
            "UnknownOption", {"--pace", "--frobnicate"}, "unknown option \"--frobnicate\""},
        WrongArgumentsCase{"StrayWord", {"port"}, "unknown option \"port\""},
        WrongArgumentsCase{
            "MissingDuration", {"--reply-delay"}, "--reply-delay: 1 required MS missing"},
        WrongArgumentsCase{"EmptyLink", {"--link="}, "--link: 1 required PATH missing"},
        WrongArgumentsCase{"EmptyLinkArgument", {"--link", ""}, "--link needs a path"},
        WrongArgumentsCase{
            "DurationTooLong",
            {"--back-after", "3600001"},
            "--back-after: \"3600001\" is not a number of milliseconds from 0 to 3600000"},
        WrongArgumentsCase{
            "NoiseCountZero", {"--noise", "random:0"}, "--noise random:N needs N from 1 to 4096"},
        WrongArgumentsCase{"NoEchoOfAnUnknownFile",
                           {"--no-echo", "A8"},
                           "--no-echo needs a file command byte A4..A7 or any, not \"A8\""},
        WrongArgumentsCase{
            "SeedTooLarge", {"--seed=4294967296"}, "--seed needs a number from 0 to 4294967295"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandLineRepeatTest, TheLastValueOfAnOptionCounts) {
    const CommandLine line = parseCommandLine({"--reply-delay", "5", "--reply-delay=7"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    EXPECT_EQ(line.options.replyDelay, 7ms);
}

} // namespace
} // namespace unitsim::testing
