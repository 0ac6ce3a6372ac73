#include "unit-sim/CommandLine.h"

#include "RequestParser.h"
#include "unit-sim/HexBytes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace unitsim {

namespace {

constexpr long kLongestDurationMs = 3'600'000;
constexpr int kMostNoiseBytes = 4096;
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

const char *const kBlockValue = "needs [FILE:]BLOCK, for example 3 or A5:3 (FILE is A4..A7, "
                                "BLOCK counts from 1)";

// The texts of the options that take a value, as the command line gives them.
struct Values {
    std::string link, out, announce, announceDelay, replyDelay, noise, noiseOn, wrongChecksum,
        noEcho, noAckAfter, vanishAfter, backAfter, seed;
    bool manual = false, announceOnce = false, requireLine = false, pace = false,
         exitOnReboot = false, quiet = false;
};

// What an option needs, said when its value is missing.
struct ValueNeed {
    const char *option;
    std::string need;
};

const std::vector<ValueNeed> &valueNeeds() {
    static const std::vector<ValueNeed> needs = {
        {"--link", "needs a path"},
        {"--out", "needs a folder"},
        {"--announce", "needs hex bytes, for example \"07 82 55 00\""},
        {"--announce-delay", "needs a number of milliseconds"},
        {"--reply-delay", "needs a number of milliseconds"},
        {"--back-after", "needs a number of milliseconds"},
        {"--noise", "needs random, random:N or hex bytes"},
        {"--noise-on", "needs all, echoes, acks or [FILE:]BLOCK"},
        {"--wrong-checksum", kBlockValue},
        {"--no-ack-after", kBlockValue},
        {"--vanish-after", kBlockValue},
        {"--no-echo", "needs a file command byte A4..A7 or any"},
        {"--seed", "needs a number from 0 to 4294967295"},
    };
    return needs;
}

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

void describeOptions(CLI::App &app, Values &values) {
    app.description(kDescription);
    app.footer(kFooter);
    app.formatter(std::make_shared<UsageFirst>());
    app.get_formatter()->column_width(kHelpColumn);
    auto value = [&](const char *name, std::string &into, const char *typeName, const char *help) {
        return app.add_option(name, into, help)
            ->type_name(typeName)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };

    const std::string port = "Port and output";
    value("--link", values.link, "PATH",
          "also make PATH a symlink to the port, removed at the end (under /dev\n"
          "the loader's port list shows it)")
        ->group(port);
    value("--out", values.out, "DIR",
          "write A4.bin .. A7.bin (the blocks of each file's latest attempt)\n"
          "and transcript.jsonl (every message, one JSON object a line)")
        ->group(port);
    app.add_flag("-q,--quiet", values.quiet, "no reports on standard error")->group(port);

    const std::string announcement = "Announcement";
    value("--announce", values.announce, "HEX",
          "the announcement's bytes (default 07 82 55 00; the loader wants more\n"
          "than three bytes with 55 as the third)")
        ->group(announcement);
    value("--announce-delay", values.announceDelay, "MS",
          "wait after the line has been set up (default 500)")
        ->group(announcement);
    app.add_flag("--manual", values.manual, "announce only when told to (see below)")
        ->group(announcement);
    app.add_flag("--announce-once", values.announceOnce,
                 "announce at the first opening only, not at every opening")
        ->group(announcement);
    app.add_flag("--require-line", values.requireLine,
                 "stay silent unless the line is 8 data bits, no parity, 2 stop bits,\n"
                 "no flow control at 460800, 921600 or 230400 baud")
        ->group(announcement);

    const std::string line = "Line";
    app.add_flag("--pace", values.pace,
                 "bytes pass both ways no faster than the line's baud rate carries\n"
                 "them at 11 bits a byte")
        ->group(line);
    value("--reply-delay", values.replyDelay, "MS", "wait before every echo and acknowledgement")
        ->group(line);

    const std::string faults = "Faults on demand";
    value("--noise", values.noise, "random[:N]|HEX",
          "send noise before replies: N random bytes (default 8) with one\n"
          "stray A9 among them, or the given bytes")
        ->group(faults);
    value("--noise-on", values.noiseOn, "all|echoes|acks|[FILE:]BLOCK",
          "which replies the noise precedes (default all)")
        ->group(faults);
    value("--wrong-checksum", values.wrongChecksum, "[FILE:]BLOCK",
          "acknowledge that block with its checksum + 1")
        ->group(faults);
    value("--no-echo", values.noEcho, "FILE|any", "do not answer that file's start")->group(faults);
    value("--no-ack-after", values.noAckAfter, "[FILE:]BLOCK",
          "take that block without acknowledging it")
        ->group(faults);
    value("--vanish-after", values.vanishAfter, "[FILE:]BLOCK",
          "take that block, then close the port as a pulled adapter")
        ->group(faults);
    value("--back-after", values.backAfter, "MS",
          "after vanishing, come back that much later (new port, same link)")
        ->group(faults);
    value("--seed", values.seed, "N", "seed for random noise (default 1)")->group(faults);

    const std::string ending = "Ending";
    app.add_flag("--exit-on-reboot", values.exitOnReboot, "end when the reboot request has come")
        ->group(ending);
    app.set_help_flag("-h,--help", "show this text")->group(ending);
    app.allow_extras(); // reported as unknown options, by name
}

std::optional<long> parseNumber(std::string_view text, long lowest, long highest) {
    long value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest)
        return std::nullopt;
    return value;
}

std::optional<std::uint8_t> parseFileCommand(std::string_view text) {
    const auto byte = parseHexByte(text);
    if (!byte || !isFileCommand(*byte) || text.size() < 2)
        return std::nullopt;
    return byte;
}

// "[FILE:]BLOCK": "3" is block 3 of every file, "A5:3" block 3 of file A5.
std::optional<BlockSelector> parseBlockSelector(std::string_view text) {
    BlockSelector selector;
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        selector.command = parseFileCommand(text.substr(0, colon));
        if (!selector.command)
            return std::nullopt;
        text.remove_prefix(colon + 1);
    }
    const auto block = parseNumber(text, 1, kMostBlocks);
    if (!block)
        return std::nullopt;
    selector.block = static_cast<int>(*block);
    return selector;
}

// "any" or a file command byte.
std::optional<FileSelector> parseFileSelector(std::string_view text) {
    if (text == "any")
        return FileSelector{};
    const auto command = parseFileCommand(text);
    if (!command)
        return std::nullopt;
    return FileSelector{command};
}

// Turns the texts into options; empty when all are good, else what is wrong.
class ValueReader {
public:
    ValueReader(const CLI::App &app, UnitOptions &options) : m_app(app), m_options(options) {}

    bool given(const char *name) const { return m_app.count(name) > 0; }

    std::optional<std::string> duration(const char *name, const std::string &text,
                                        std::chrono::milliseconds &into) const {
        const auto ms = parseNumber(text, 0, kLongestDurationMs);
        if (!ms)
            return std::string(name) + ": \"" + text +
                   "\" is not a number of milliseconds from 0 to " +
                   std::to_string(kLongestDurationMs);
        into = std::chrono::milliseconds(*ms);
        return std::nullopt;
    }

    std::optional<std::string> block(const char *name, const std::string &text,
                                     std::optional<BlockSelector> &into) const {
        into = parseBlockSelector(text);
        if (!into)
            return std::string(name) + " " + kBlockValue + ", not \"" + text + "\"";
        return std::nullopt;
    }

    std::optional<std::string> noise(const std::string &text) const {
        NoiseFault &noise = noiseFault();
        if (text == "random" || text.rfind("random:", 0) == 0) {
            noise.bytes.clear();
            if (text == "random")
                return std::nullopt;
            const auto count = parseNumber(std::string_view(text).substr(7), 1, kMostNoiseBytes);
            if (!count)
                return "--noise random:N needs N from 1 to " + std::to_string(kMostNoiseBytes);
            noise.randomCount = static_cast<int>(*count);
        } else if (auto bytes = parseHexBytes(text)) {
            noise.bytes = *bytes;
        } else {
            return "--noise needs random, random:N or hex bytes, not \"" + text + "\"";
        }
        return std::nullopt;
    }

    std::optional<std::string> noiseTarget(const std::string &text) const {
        NoiseFault &noise = noiseFault();
        noise.onlyBlock.reset();
        if (text == "all")
            noise.target = NoiseTarget::AllReplies;
        else if (text == "echoes")
            noise.target = NoiseTarget::Echoes;
        else if (text == "acks")
            noise.target = NoiseTarget::Acks;
        else if (auto selector = parseBlockSelector(text))
            noise.onlyBlock = selector;
        else
            return "--noise-on needs all, echoes, acks or [FILE:]BLOCK, not \"" + text + "\"";
        return std::nullopt;
    }

private:
    NoiseFault &noiseFault() const {
        if (!m_options.faults.noiseBeforeReply)
            m_options.faults.noiseBeforeReply = NoiseFault{};
        return *m_options.faults.noiseBeforeReply;
    }

    const CLI::App &m_app;
    UnitOptions &m_options;
};

std::optional<std::string> takeValues(const CLI::App &app, const Values &values,
                                      CommandLine &result) {
    UnitOptions &options = result.options;
    const ValueReader reader(app, options);
    std::optional<std::string> problem;
    auto check = [&](std::optional<std::string> found) {
        if (!problem)
            problem = std::move(found);
    };
    if (reader.given("--link")) {
        if (values.link.empty())
            check("--link needs a path");
        options.linkPath = values.link;
    }
    if (reader.given("--out")) {
        if (values.out.empty())
            check("--out needs a folder");
        options.outputFolder = values.out;
    }
    if (reader.given("--announce")) {
        if (const auto bytes = parseHexBytes(values.announce))
            options.announcement = *bytes;
        else
            check("--announce needs hex bytes, for example \"07 82 55 00\"");
    }
    if (reader.given("--announce-delay"))
        check(reader.duration("--announce-delay", values.announceDelay, options.announceDelay));
    if (values.manual)
        options.announceMode = AnnounceMode::Manual;
    if (values.announceOnce)
        options.announceEachOpening = false;
    options.requireExpectedLine = options.requireExpectedLine || values.requireLine;
    options.pace = options.pace || values.pace;
    if (reader.given("--reply-delay"))
        check(reader.duration("--reply-delay", values.replyDelay, options.replyDelay));
    if (reader.given("--noise"))
        check(reader.noise(values.noise));
    if (reader.given("--noise-on"))
        check(reader.noiseTarget(values.noiseOn));
    if (reader.given("--wrong-checksum"))
        check(reader.block("--wrong-checksum", values.wrongChecksum, options.faults.wrongChecksum));
    if (reader.given("--no-echo") && !(options.faults.noEcho = parseFileSelector(values.noEcho)))
        check("--no-echo needs a file command byte A4..A7 or any, not \"" + values.noEcho + "\"");
    if (reader.given("--no-ack-after"))
        check(reader.block("--no-ack-after", values.noAckAfter, options.faults.noAckAfter));
    if (reader.given("--vanish-after"))
        check(reader.block("--vanish-after", values.vanishAfter, options.faults.vanishAfter));
    if (reader.given("--back-after")) {
        std::chrono::milliseconds after{0};
        check(reader.duration("--back-after", values.backAfter, after));
        options.comeBackAfter = after;
    }
    if (reader.given("--seed")) {
        if (const auto seed = parseNumber(values.seed, 0, 0xFFFFFFFFL))
            options.randomSeed = static_cast<std::uint32_t>(*seed);
        else
            check("--seed needs a number from 0 to 4294967295");
    }
    result.exitOnReboot = values.exitOnReboot;
    result.quiet = values.quiet;
    return problem;
}

// A value missing after its option, named as this program names it.
std::string missingValue(const CLI::ArgumentMismatch &mismatch) {
    const std::string what = mismatch.what();
    for (const ValueNeed &need : valueNeeds()) {
        if (what.rfind(std::string(need.option) + ":", 0) == 0)
            return std::string(need.option) + " " + need.need;
    }
    return what;
}

CommandLine failure(std::string error) {
    CommandLine result;
    result.action = CommandLine::Action::Fail;
    result.error = std::move(error);
    return result;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &arguments) {
    CLI::App app;
    Values values;
    describeOptions(app, values);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        CommandLine result;
        result.action = CommandLine::Action::ShowHelp;
        return result;
    } catch (const CLI::ArgumentMismatch &mismatch) {
        return failure(missingValue(mismatch));
    } catch (const CLI::ParseError &problem) {
        return failure(problem.what());
    }
    if (!app.remaining().empty())
        return failure("unknown option \"" + app.remaining().front() + "\"");
    CommandLine result;
    if (auto problem = takeValues(app, values, result))
        return failure(*problem);
    return result;
}

std::string usageText(const std::string &programName) {
    CLI::App app(std::string(), programName);
    Values values;
    describeOptions(app, values);
    return app.help();
}

} // namespace unitsim
