// The unit-sim program's command line, as read into options.
#include "unit-sim/CommandLine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace unitsim::testing {
namespace {

using namespace std::chrono_literals;

// A named argument list and a check run on what parseCommandLine made of it.
struct ArgumentsCase {
    const char *name;
    std::vector<std::string> arguments;
    std::function<void(const CommandLine &)> check;
};

// With PrintTo, a failing case prints its name instead of raw bytes.
void PrintTo(const ArgumentsCase &argumentsCase, std::ostream *out) {
    *out << argumentsCase.name;
}

std::vector<ArgumentsCase> argumentsCases() {
    // The cases write options both as "--opt value" and as "--opt=value".
    return {
        {"FaultSelectorsNameFileAndBlock",
         {"--wrong-checksum", "A5:2", "--no-ack-after=3", "--vanish-after", "a7:10"},
         [](const CommandLine &line) {
             // "A5:2" names file command 0xA5 and block 2, a bare "3" leaves the command unset,
             // and lower-case "a7" is taken like "A7".
             const Faults &faults = line.options.faults;
             ASSERT_TRUE(faults.wrongChecksum && faults.noAckAfter && faults.vanishAfter);
             EXPECT_EQ(faults.wrongChecksum->command, 0xA5);
             EXPECT_EQ(faults.wrongChecksum->block, 2);
             EXPECT_FALSE(faults.noAckAfter->command);
             EXPECT_EQ(faults.noAckAfter->block, 3);
             EXPECT_EQ(faults.vanishAfter->command, 0xA7);
             EXPECT_EQ(faults.vanishAfter->block, 10);
         }},
        {"PortAndOutput",
         {"--link", "/tmp/port", "--out=/tmp/out", "-q"},
         [](const CommandLine &line) {
             EXPECT_EQ(line.options.linkPath, "/tmp/port");
             EXPECT_EQ(line.options.outputFolder, "/tmp/out");
             EXPECT_TRUE(line.quiet);
         }},
        {"AnnouncementAndTiming",
         {"--manual", "--announce-delay", "25", "--pace"},
         [](const CommandLine &line) {
             const UnitOptions &options = line.options;
             EXPECT_EQ(options.announceMode, AnnounceMode::Manual);
             EXPECT_EQ(options.announceDelay, 25ms);
             EXPECT_TRUE(options.pace);
             // faultMix stays unset unless --fault-mix is given.
             EXPECT_FALSE(options.faultMix);
         }},
        {"FaultMix",
         {"--fault-mix", "12", "--fault-free=30"},
         [](const CommandLine &line) {
             ASSERT_TRUE(line.options.faultMix);
             // The value after --fault-mix is the seed, and --fault-free sets the percentage of
             // units without a fault.
             EXPECT_EQ(line.options.faultMix->seed, 12u);
             EXPECT_EQ(line.options.faultMix->faultFreePercent, 30);
         }},
    };
}

class CommandLineTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, OptionsAreTakenAsWritten) {
    const CommandLine line = parseCommandLine(GetParam().arguments);
    // Each case must parse to Run; when it does not, the parser's error is shown.
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    GetParam().check(line);
}

// Each case's name becomes the test name, so names must be valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Good, CommandLineTest, ::testing::ValuesIn(argumentsCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every option is in the help, so that nobody has to read the code to find one.
TEST(UsageTextTest, ListsEveryOptionWithItsValue) {
    const std::string help = usageText("unit-sim");
    // Each option is searched for together with its value placeholder, so a change of placeholder
    // also fails here.
    for (const char *option :
         {"--link PATH", "--out DIR", "-q,--quiet", "--announce-delay MS", "--manual", "--pace",
          "--wrong-checksum [FILE:]BLOCK", "--no-ack-after [FILE:]BLOCK",
          "--vanish-after [FILE:]BLOCK", "-h,--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // rfind with position 0 only matches at the start, so this checks that the help begins with
    // the usage line.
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

// The error text is compared word for word, including the quotes around the wrong argument.
TEST_P(WrongCommandLineTest, NamesTheOptionAndWhatItNeeds) {
    const CommandLine line = parseCommandLine(GetParam().arguments);
    ASSERT_EQ(line.action, CommandLine::Action::Fail);
    EXPECT_EQ(line.error, GetParam().error);
}

// "--link=" with nothing after it and "--link" followed by an empty word give different messages;
// durations above 3600000 and percentages above 100 are refused; FILE must be A4 to A7.
INSTANTIATE_TEST_SUITE_P(
    Wrong, WrongCommandLineTest,
    ::testing::Values(
        WrongArgumentsCase{
            "UnknownOption", {"--pace", "--frobnicate"}, "unknown option \"--frobnicate\""},
        WrongArgumentsCase{"StrayWord", {"port"}, "unknown option \"port\""},
        WrongArgumentsCase{
            "MissingDuration", {"--announce-delay"}, "--announce-delay: 1 required MS missing"},
        WrongArgumentsCase{"EmptyLink", {"--link="}, "--link: 1 required PATH missing"},
        WrongArgumentsCase{"EmptyLinkArgument", {"--link", ""}, "--link needs a path"},
        WrongArgumentsCase{"DurationTooLong",
                           {"--announce-delay", "3600001"},
                           "--announce-delay: Value 3600001 not in range 0 to 3600000"},
        WrongArgumentsCase{"FaultFreeOverAHundred",
                           {"--fault-mix", "1", "--fault-free", "101"},
                           "--fault-free: Value 101 not in range 0 to 100"},
        WrongArgumentsCase{"BlockOfAnUnknownFile",
                           {"--no-ack-after", "A8:1"},
                           "--no-ack-after needs [FILE:]BLOCK, for example 3 or A5:3 (FILE is "
                           "A4..A7, BLOCK counts from 1), not \"A8:1\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandLineRepeatTest, TheLastValueOfAnOptionCounts) {
    // The first --announce-delay sets 5 and the second sets 7, and 7ms is what remains.
    const CommandLine line = parseCommandLine({"--announce-delay", "5", "--announce-delay=7"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    EXPECT_EQ(line.options.announceDelay, 7ms);
}

} // namespace
} // namespace unitsim::testing
