#include "unit-sim/CommandLine.h"

#include "RequestParser.h"
#include "unit-sim/HexBytes.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace unitsim {

namespace {

constexpr long kLongestDurationMs = 3'600'000;
constexpr int kMostNoiseBytes = 4096;
constexpr int kMostBlocks = 1'000'000;
constexpr std::int64_t kLargestSeed = 0xFFFF'FFFF;
constexpr int kMostAttempts = 1'000'000;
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

// A value that does not fit its option ends the reading with this message.
[[noreturn]] void reject(std::string message) {
    throw CLI::ValidationError(std::move(message));
}

// An empty path, as given by "--link=", names nothing.
std::filesystem::path takePath(const char *option, const char *what, const std::string &text) {
    if (text.empty())
        reject(std::string(option) + " needs " + what);
    return text;
}

std::optional<std::int64_t> parseNumber(std::string_view text, std::int64_t lowest,
                                        std::int64_t highest) {
    std::int64_t value = 0;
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

std::chrono::milliseconds takeDuration(const char *option, const std::string &text) {
    const auto ms = parseNumber(text, 0, kLongestDurationMs);
    if (!ms)
        reject(std::string(option) + ": \"" + text +
               "\" is not a number of milliseconds from 0 to " +
               std::to_string(kLongestDurationMs));
    return std::chrono::milliseconds(*ms);
}

BlockSelector takeBlock(const char *option, const std::string &text) {
    const auto selector = parseBlockSelector(text);
    if (!selector)
        reject(std::string(option) + " " + kBlockValue + ", not \"" + text + "\"");
    return *selector;
}

NoiseFault &noiseFault(UnitOptions &options) {
    if (!options.faults.noiseBeforeReply)
        options.faults.noiseBeforeReply = NoiseFault{};
    return *options.faults.noiseBeforeReply;
}

// "random", "random:N" or hex bytes.
void takeNoise(NoiseFault &noise, const std::string &text) {
    constexpr std::string_view kRandom = "random";
    if (text == kRandom) {
        noise.bytes.clear();
    } else if (text.rfind("random:", 0) == 0) {
        const auto count =
            parseNumber(std::string_view(text).substr(kRandom.size() + 1), 1, kMostNoiseBytes);
        if (!count)
            reject("--noise random:N needs N from 1 to " + std::to_string(kMostNoiseBytes));
        noise.bytes.clear();
        noise.randomCount = static_cast<int>(*count);
    } else if (auto bytes = parseHexBytes(text)) {
        noise.bytes = std::move(*bytes);
    } else {
        reject("--noise needs random, random:N or hex bytes, not \"" + text + "\"");
    }
}

// "all", "echoes", "acks" or one block.
void takeNoiseTarget(NoiseFault &noise, const std::string &text) {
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
        reject("--noise-on needs all, echoes, acks or [FILE:]BLOCK, not \"" + text + "\"");
}

// "any" or a file command byte.
FileSelector takeFileSelector(const std::string &text) {
    if (text == "any")
        return FileSelector{};
    const auto command = parseFileCommand(text);
    if (!command)
        reject("--no-echo needs a file command byte A4..A7 or any, not \"" + text + "\"");
    return FileSelector{command};
}

// Every option, with the rule that turns its value into `into`. The rules run once the whole
// command line has been read, in the order given here, and the last of repeated values counts.
void describeOptions(CLI::App &app, CommandLine &into) {
    app.description(kDescription);
    app.footer(kFooter);
    app.formatter(std::make_shared<UsageFirst>());
    app.get_formatter()->column_width(kHelpColumn);
    UnitOptions &options = into.options;
    auto value = [&app](const char *name, const char *typeName, const char *help,
                        std::function<void(const std::string &)> take) {
        return app.add_option_function<std::string>(name, std::move(take), help)
            ->type_name(typeName)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };

    const std::string port = "Port and output";
    value("--link", "PATH",
          "also make PATH a symlink to the port, removed at the end (under /dev\n"
          "the loader's port list shows it)",
          [&options](const std::string &path) {
              options.linkPath = takePath("--link", "a path", path);
          })
        ->group(port);
    value("--out", "DIR",
          "write A4.bin .. A7.bin (the blocks of each file's latest attempt)\n"
          "and transcript.jsonl (every message, one JSON object a line)",
          [&options](const std::string &folder) {
              options.outputFolder = takePath("--out", "a folder", folder);
          })
        ->group(port);
    app.add_flag("-q,--quiet", into.quiet, "no reports on standard error")->group(port);

    const std::string announcement = "Announcement";
    value("--announce", "HEX",
          "the announcement's bytes (default 07 82 55 00; the loader wants more\n"
          "than three bytes with 55 as the third)",
          [&options](const std::string &text) {
              auto bytes = parseHexBytes(text);
              if (!bytes)
                  reject("--announce needs hex bytes, for example \"07 82 55 00\"");
              options.announcement = std::move(*bytes);
          })
        ->group(announcement);
    value("--announce-delay", "MS", "wait after the line has been set up (default 500)",
          [&options](const std::string &text) {
              options.announceDelay = takeDuration("--announce-delay", text);
          })
        ->group(announcement);
    app.add_flag_callback(
           "--manual", [&options] { options.announceMode = AnnounceMode::Manual; },
           "announce only when told to (see below)")
        ->group(announcement);
    app.add_flag_callback(
           "--announce-once", [&options] { options.announceEachOpening = false; },
           "announce at the first opening only, not at every opening")
        ->group(announcement);
    app.add_flag("--require-line", options.requireExpectedLine,
                 "stay silent unless the line is 8 data bits, no parity, 2 stop bits,\n"
                 "no flow control at 460800, 921600 or 230400 baud")
        ->group(announcement);

    const std::string line = "Line";
    app.add_flag("--pace", options.pace,
                 "bytes pass both ways no faster than the line's baud rate carries\n"
                 "them at 11 bits a byte")
        ->group(line);
    value("--reply-delay", "MS", "wait before every echo and acknowledgement",
          [&options](const std::string &text) {
              options.replyDelay = takeDuration("--reply-delay", text);
          })
        ->group(line);

    const std::string faults = "Faults on demand";
    value("--noise", "random[:N]|HEX",
          "send noise before replies: N random bytes (default 8) with one\n"
          "stray A9 among them, or the given bytes",
          [&options](const std::string &text) { takeNoise(noiseFault(options), text); })
        ->group(faults);
    value("--noise-on", "all|echoes|acks|[FILE:]BLOCK",
          "which replies the noise precedes (default all)",
          [&options](const std::string &text) { takeNoiseTarget(noiseFault(options), text); })
        ->group(faults);
    value("--wrong-checksum", "[FILE:]BLOCK", "acknowledge that block with its checksum + 1",
          [&options](const std::string &text) {
              options.faults.wrongChecksum = takeBlock("--wrong-checksum", text);
          })
        ->group(faults);
    value("--wrong-checksum-attempts", "N",
          "... only in the first N attempts of the file (default: in every one)",
          [&options](const std::string &text) {
              const auto attempts = parseNumber(text, 1, kMostAttempts);
              if (!attempts)
                  reject("--wrong-checksum-attempts needs a number from 1 to " +
                         std::to_string(kMostAttempts));
              options.faults.wrongChecksumAttempts = static_cast<int>(*attempts);
          })
        ->group(faults);
    value("--no-echo", "FILE|any", "do not answer that file's start",
          [&options](const std::string &text) { options.faults.noEcho = takeFileSelector(text); })
        ->group(faults);
    value("--no-ack-after", "[FILE:]BLOCK", "take that block without acknowledging it",
          [&options](const std::string &text) {
              options.faults.noAckAfter = takeBlock("--no-ack-after", text);
          })
        ->group(faults);
    value("--vanish-after", "[FILE:]BLOCK",
          "take that block, then close the port as a pulled adapter",
          [&options](const std::string &text) {
              options.faults.vanishAfter = takeBlock("--vanish-after", text);
          })
        ->group(faults);
    value("--back-after", "MS", "after vanishing, come back that much later (new port, same link)",
          [&options](const std::string &text) {
              options.comeBackAfter = takeDuration("--back-after", text);
          })
        ->group(faults);
    value("--seed", "N", "seed for random noise (default 1)", [&options](const std::string &text) {
        const auto seed = parseNumber(text, 0, kLargestSeed);
        if (!seed)
            reject("--seed needs a number from 0 to " + std::to_string(kLargestSeed));
        options.randomSeed = static_cast<std::uint32_t>(*seed);
    })->group(faults);

    const std::string ending = "Ending";
    app.add_flag("--exit-on-reboot", into.exitOnReboot, "end when the reboot request has come")
        ->group(ending);
    app.set_help_flag("-h,--help", "show this text")->group(ending);
    app.allow_extras(); // reported as unknown options, by name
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
    CommandLine result;
    describeOptions(app, result);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        CommandLine help;
        help.action = CommandLine::Action::ShowHelp;
        return help;
    } catch (const CLI::ParseError &problem) {
        return failure(problem.what());
    }
    if (!app.remaining().empty())
        return failure("unknown option \"" + app.remaining().front() + "\"");
    return result;
}

std::string usageText(const std::string &programName) {
    CLI::App app(std::string(), programName);
    CommandLine unused;
    describeOptions(app, unused);
    return app.help();
}

} // namespace unitsim
