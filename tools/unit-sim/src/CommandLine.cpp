/*
 * Turns the unit-sim program's arguments into a CommandLine with CLI11, and builds the help text
 * from the same option table. describeOptions registers each option with a callback that writes
 * straight into a CommandLine's UnitOptions, so parsing and help always describe the same options.
 * parseCommandLine feeds the arguments to CLI11 and maps a help request to ShowHelp and any parse
 * or validation error to Fail with CLI11's message. Block options go through takeBlock, which
 * accepts only "[FILE:]BLOCK" with FILE a file command and BLOCK from 1 to kMostBlocks.
 */
#include "unit-sim/CommandLine.h"

#include "Replies.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <regex>

namespace unitsim {

namespace {

// Upper bound for --announce-delay in milliseconds, the figure the help text states as the limit.
constexpr long kLongestDurationMs = 3'600'000;
// Largest block number takeBlock accepts; the regex allows up to seven digits (9999999), so this
// check is what rejects larger numbers.
constexpr int kMostBlocks = 1'000'000;
constexpr std::size_t kHelpColumn = 24;

const char *const kDescription =
    R"(Plays the display unit in boot mode on a pseudo-terminal, for the firmware loader to talk to
without hardware. Prints the port's path as the first line on standard output (and a new
line each time it comes back after vanishing); reports on standard error.

The unit waits until a program has opened the port and set up the line, reports the line
settings, then sends its boot announcement. It checks the boot-mode reply (A1 04 55 66 77 88),
echoes each file start (c 00, c in A4..A7) as c 00, acknowledges each block (A9 00 and 256
data bytes) with A9 and the sum of the data bytes modulo 256, and records the reboot request
(A8 00).
)";

const char *const kFooter =
    R"(In the faults on demand, FILE is A4..A7 and BLOCK counts from 1 within a file; [FILE:]BLOCK
without FILE means that block of every file.

While it runs, lines on standard input steer it: "a" announces now (or as soon as the port
is set up), "v" vanishes, "b" comes back, "q" quits. SIGUSR1 announces too. SIGINT and SIGTERM
end it cleanly; the link is removed.

Exit status: 0 when ended as asked, 1 when the port or the output could not be made,
2 for a wrong command line.)";

// The usage line first, then what the program does.
class UsageFirst : public CLI::Formatter {
public:
    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode mode) const override {
        std::string text = make_usage(app, std::move(name)) + make_description(app) +
                           make_groups(app, mode) + "\n" + make_footer(app);
        // One empty line between parts, as the parts themselves are laid out.
        for (auto at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n"))
            text.erase(at, 1);
        return text;
    }
};

// "[FILE:]BLOCK": "3" is block 3 of every file, "A5:3" block 3 of file A5.
BlockSelector takeBlock(const std::string &option, const std::string &given) {
    // regex_match must cover the whole text, so trailing characters fail; for "0xA5:12", group 1
    // is "A5" (read as hex) and group 2 is "12".
    static const std::regex kForm("(?:(?:0[xX])?([0-9A-Fa-f]{1,2}):)?([0-9]{1,7})");
    std::smatch match;
    BlockSelector selector;
    if (std::regex_match(given, match, kForm)) {
        // At most seven digits, so stoi cannot overflow an int here.
        selector.block = std::stoi(match[2]);
        if (match[1].matched)
            selector.command = static_cast<std::uint8_t>(std::stoi(match[1], nullptr, 16));
    }
    // match.empty() catches text the regex rejected, since block then keeps its default of 1; a
    // FILE that isFileCommand() rejects fails too. The ValidationError reaches parseCommandLine as
    // a ParseError and becomes a Fail with this message.
    if (selector.block < 1 || selector.block > kMostBlocks || match.empty() ||
        (selector.command && !isFileCommand(*selector.command)))
        throw CLI::ValidationError(option +
                                   " needs [FILE:]BLOCK, for example 3 or A5:3 (FILE is A4..A7, "
                                   "BLOCK counts from 1), not \"" +
                                   given + "\"");
    return selector;
}

// Every option, with the rule that turns its value into `into`; the last of repeated values
// counts.
void describeOptions(CLI::App &app, CommandLine &into) {
    app.description(kDescription);
    app.footer(kFooter);
    app.formatter(std::make_shared<UsageFirst>());
    app.get_formatter()->column_width(kHelpColumn);
    UnitOptions &options = into.options;
    // Returns the CLI::Option so that callers can chain further settings such as a check or a
    // group.
    auto value = [&app](const std::string &name, const char *typeName, const char *help,
                        std::function<void(const std::string &)> take) {
        return app.add_option_function<std::string>(name, std::move(take), help)
            ->type_name(typeName)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    auto path = [&value](const std::string &name, const char *typeName, const char *what,
                         const char *help, std::filesystem::path &into) {
        // name and what are copied because this callback runs later, at parse time, after path()
        // has returned; into refers to the UnitOptions field, which lives in the caller's
        // CommandLine.
        value(name, typeName, help, [=, &into](const std::string &text) {
            if (text.empty()) // as given by "--link ''"
                throw CLI::ValidationError(name + " needs " + what);
            into = text;
        });
    };
    auto block = [&value](const std::string &name, const char *help,
                          std::optional<BlockSelector> &into) {
        value(name, "[FILE:]BLOCK", help,
              [=, &into](const std::string &text) { into = takeBlock(name, text); });
    };
    // Creates the fault mix with its defaults on first use, so --fault-free given alone also turns
    // a fault mix on, with seed 1.
    auto faultMix = [&options]() -> FaultMix & {
        return options.faultMix ? *options.faultMix : options.faultMix.emplace();
    };

    app.option_defaults()->group("Port and output");
    path("--link", "PATH", "a path",
         "also make PATH a symlink to the port, removed at the end (under /dev\n"
         "the loader's port list shows it)",
         options.linkPath);
    path("--out", "DIR", "a folder",
         "write A4.bin .. A7.bin (the blocks of each file's latest attempt)\n"
         "and transcript.jsonl (every message, one JSON object a line)",
         options.outputFolder);
    app.add_flag("-q,--quiet", into.quiet, "no reports on standard error");
    app.option_defaults()->group("Announcement");
    // The empty validator description keeps CLI11's range text out of the help line, since the
    // help already states the limit.
    app.add_option_function<long>(
           "--announce-delay",
           [&options](long ms) { options.announceDelay = std::chrono::milliseconds(ms); },
           "wait after the line has been set up (default 500, at most 3600000)")
        ->type_name("MS")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(CLI::Range(0L, kLongestDurationMs).description(""));
    app.add_flag_callback(
        "--manual", [&options] { options.announceMode = AnnounceMode::Manual; },
        "announce only when told to (see below)");
    app.option_defaults()->group("Line");
    app.add_flag("--pace", options.pace,
                 "bytes pass both ways no faster than the line's baud rate carries\n"
                 "them at 11 bits a byte");
    app.option_defaults()->group("Faults on demand");
    block("--wrong-checksum", "acknowledge that block with its checksum + 1",
          options.faults.wrongChecksum);
    block("--no-ack-after", "take that block without acknowledging it", options.faults.noAckAfter);
    block("--vanish-after", "take that block, then close the port as a pulled adapter",
          options.faults.vanishAfter);
    app.option_defaults()->group("Faults unit by unit");
    app.add_option_function<std::uint32_t>(
           "--fault-mix", [faultMix](std::uint32_t seed) { faultMix().seed = seed; },
           "each new unit (each announcement after a boot-mode reply) draws a\n"
           "fault or none from this seed; units.jsonl in the output folder says\n"
           "what each unit played and received")
        ->type_name("SEED");
    app.add_option_function<int>(
           "--fault-free", [faultMix](int percent) { faultMix().faultFreePercent = percent; },
           "how many units of a hundred play no fault (default 50)")
        ->type_name("PERCENT")
        ->check(CLI::Range(0, 100).description(""));
    app.option_defaults()->group("Ending");
    app.set_help_flag("-h,--help", "show this text");
    app.allow_extras(); // reported as unknown options, by name
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &arguments) {
    CLI::App app;
    CommandLine result;
    describeOptions(app, result);
    try {
        // CLI11's vector overload of parse expects the arguments in reverse order and pops them
        // from the back; passing them unreversed would read the command line backwards.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend())); // last first
        // Only the first leftover argument is named, even when several were unknown.
        if (!app.remaining().empty())
            throw CLI::ValidationError("unknown option \"" + app.remaining().front() + "\"");
    } catch (const CLI::CallForHelp &) {
        // A help request discards any options already parsed and returns a default CommandLine
        // with only the action set.
        return {.action = CommandLine::Action::ShowHelp};
    } catch (const CLI::ParseError &problem) {
        return {.action = CommandLine::Action::Fail, .error = problem.what()};
    }
    return result;
}

// Builds a throwaway app with the same option table, so the help always matches what
// parseCommandLine accepts; programName becomes the name in the usage line, and the option
// callbacks never run.
std::string usageText(const std::string &programName) {
    CLI::App app(std::string(), programName);
    CommandLine unused;
    describeOptions(app, unused);
    return app.help();
}

} // namespace unitsim
