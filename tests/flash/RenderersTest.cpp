// What firmware-flash prints for the units' events, in each of its three outputs.

#include "flash/JsonRenderer.h"
#include "flash/PlainRenderer.h"
#include "flash/TerminalBell.h"
#include "flash/TerminalRenderer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using flash::UnitEvent;
using Kind = UnitEvent::Kind;

UnitEvent made(int unit, Kind kind, std::string file = {}, std::uint64_t bytes = 0,
               std::uint64_t size = 0, std::int64_t rate = 0, std::string reason = {}) {
    UnitEvent event;
    event.station = unit;
    event.port = unit == 1 ? "/dev/ttyUSB0" : "/dev/ttyUSB1";
    event.kind = kind;
    event.file = std::move(file);
    event.bytes = bytes;
    event.sizeBytes = size;
    event.rate = rate;
    event.reason = std::move(reason);
    return event;
}

TEST(Renderers, PlainAndJsonGiveOneLinePerEventThatMatters) {
    struct Case {
        UnitEvent event;
        std::string plain;
        std::string json;
    };
    const auto attempt = [](UnitEvent event, int attempts) {
        event.attempts = attempts;
        return event;
    };
    const auto latency = [](UnitEvent event, std::uint32_t ms) {
        event.latencyTimerMs = ms;
        return event;
    };
    const Case cases[] = {
        {made(1, Kind::Connected), "/dev/ttyUSB0: connected, awaiting the boot announcement\n",
         R"({"event":"connected","port":"/dev/ttyUSB0","sequence":1,"station":1,"unit":1})"},
        {made(2, Kind::BootMode), "/dev/ttyUSB1: boot mode\n",
         R"({"event":"boot-mode","port":"/dev/ttyUSB1","sequence":1,"station":2,"unit":2})"},
        {attempt(made(1, Kind::FileStarted, "os.pr", 0, 1000), 1), "",
         R"({"attempts":1,"event":"file-started","file":"os.pr","port":"/dev/ttyUSB0","sequence":1,"size":1000,"station":1,"unit":1})"},
        {made(1, Kind::Progress, "os.pr", 512, 1000, 39000), "", ""},
        {attempt(made(1, Kind::FileWritten, "os.pr", 1000, 1000, 39170), 1),
         "/dev/ttyUSB0: os.pr written, 1000 bytes, 39170 B/s\n",
         R"({"attempts":1,"bytes":1000,"event":"file-written","file":"os.pr","port":"/dev/ttyUSB0","rate":39170,"sequence":1,"size":1000,"station":1,"unit":1})"},
        {attempt(made(2, Kind::FileRetry, "firmware.pr", 512, 1000, 20000, "checksum \"3D\""), 2),
         "/dev/ttyUSB1: firmware.pr starts again, attempt 2: checksum \"3D\"\n",
         R"({"attempts":2,"bytes":512,"event":"file-retry","file":"firmware.pr","port":"/dev/ttyUSB1","rate":20000,"reason":"checksum \"3D\"","sequence":1,"size":1000,"station":2,"unit":2})"},
        {attempt(made(2, Kind::FileFailed, "firmware.pr", 512, 1000, 20000, "checksum \"3D\""), 3),
         "/dev/ttyUSB1: firmware.pr failed after 512 of 1000 bytes, attempt 3: checksum \"3D\"\n",
         R"({"attempts":3,"bytes":512,"event":"file-failed","file":"firmware.pr","port":"/dev/ttyUSB1","rate":20000,"reason":"checksum \"3D\"","sequence":1,"size":1000,"station":2,"unit":2})"},
        {made(1, Kind::Rebooted), "/dev/ttyUSB0: reboot request sent\n",
         R"({"event":"rebooted","port":"/dev/ttyUSB0","sequence":1,"station":1,"unit":1})"},
        {made(1, Kind::Done), "/dev/ttyUSB0: done\n",
         R"({"event":"done","port":"/dev/ttyUSB0","sequence":1,"station":1,"unit":1})"},
        {made(2, Kind::Failed, {}, 0, 0, 0, "interrupted"), "/dev/ttyUSB1: failed: interrupted\n",
         R"({"event":"failed","port":"/dev/ttyUSB1","reason":"interrupted","sequence":1,"station":2,"unit":2})"},
        {latency(made(1, Kind::LatencyTimerKept, {}, 0, 0, 0, "the fix"), 16),
         "/dev/ttyUSB0: warning: the fix\n",
         R"({"event":"latency-timer-kept","latency":16,"port":"/dev/ttyUSB0","reason":"the fix","sequence":1,"station":1,"unit":1})"},
    };
    flash::PlainRenderer plain;
    flash::JsonRenderer json;
    for (const Case &c : cases) {
        SCOPED_TRACE(flash::eventName(c.event.kind));
        EXPECT_EQ(plain.render(c.event), c.plain);
        const std::string line = json.render(c.event);
        EXPECT_EQ(line, c.json.empty() ? std::string() : c.json + "\n");
        if (!line.empty()) {
            QJsonParseError error{};
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError);
        }
    }
}

TEST(Renderers, TerminalRedrawsOneLinePerUnitInPlace) {
    flash::TerminalRenderer terminal({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    const std::string first = terminal.begin();
    EXPECT_EQ(first.find("\x1b["), first.find("\x1b[2K")) << "the first drawing moves nowhere";
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3);

    terminal.render(made(1, Kind::Connected));
    terminal.render(made(1, Kind::BootMode));
    const std::string redraw = terminal.render(made(1, Kind::FileStarted, "os.pr", 0, 1000));
    EXPECT_EQ(redraw.rfind("\x1b[3A", 0), 0u) << "back up over the note and both units";

    // Progress waits for the tick; a tick with nothing new draws nothing.
    EXPECT_EQ(terminal.render(made(1, Kind::Progress, "os.pr", 500, 1000, 39000)), "");
    EXPECT_NE(terminal.tick(), "");
    EXPECT_EQ(terminal.tick(), "");

    // Without a width from the terminal, lines fit 80 columns.
    auto lines = terminal.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Restart each unit into its boot mode now.");
    EXPECT_EQ(lines[1], "/dev/ttyUSB0  os.pr       [#########..........]  500/1000 B  39000 B/s"
                        "  writing");
    EXPECT_EQ(lines[2],
              "/dev/ttyUSB1  -           [..........]" + std::string(25, ' ') + "opening the port");

    terminal.render(made(1, Kind::FileWritten, "os.pr", 1000, 1000, 39170));
    terminal.render(made(1, Kind::Done));
    const std::string longReason(200, 'r');
    terminal.render(made(2, Kind::Failed, {}, 0, 0, 0, longReason));
    lines = terminal.lines();
    EXPECT_NE(lines[1].find("[##########"), std::string::npos);
    EXPECT_NE(lines[1].find("1000/1000 B"), std::string::npos);
    EXPECT_TRUE(lines[1].ends_with("DONE"));
    EXPECT_NE(lines[2].find("FAILED: rrr"), std::string::npos);
    EXPECT_EQ(lines[2].size(), terminal.lineWidth());

    // Every unit follows at the end, with its files and the whole reason of a failure.
    EXPECT_EQ(terminal.end(), "/dev/ttyUSB0: done (os.pr written)\n"
                              "/dev/ttyUSB1: failed: " +
                                  longReason + "\n");
}

TEST(Renderers, TerminalPrintsAWarningOnceAboveTheLinesItRedraws) {
    flash::TerminalRenderer terminal({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    terminal.begin();
    const std::string warning(200, 'w'); // wraps on the terminal
    const std::string shown =
        terminal.render(made(2, Kind::LatencyTimerKept, {}, 0, 0, 0, warning));
    const std::string above = "\x1b[3A\x1b[J/dev/ttyUSB1: warning: " + warning + "\n";
    ASSERT_EQ(shown.rfind(above, 0), 0u) << "over the note line, clearing what was below";
    const std::string below = shown.substr(above.size());
    EXPECT_EQ(std::count(below.begin(), below.end(), '\n'), 3) << "the lines drawn anew below";
    EXPECT_EQ(below.find("\x1b["), below.find("\x1b[2K")) << "without moving up again";
    const std::string next = terminal.render(made(1, Kind::Connected));
    EXPECT_EQ(next.rfind("\x1b[3A", 0), 0u) << "later drawings go back to the note line only";
    EXPECT_EQ(terminal.lines().size(), 3u);
}

// On a station each line names the unit in hand; the terminal keeps the station's tally and
// lists every failed unit at the end.
TEST(Renderers, StationsNameTheSequenceAndKeepATally) {
    const auto ofUnit = [](UnitEvent event, int sequence) {
        event.sequence = sequence;
        return event;
    };
    flash::PlainRenderer plain(true);
    EXPECT_EQ(plain.render(ofUnit(made(1, Kind::Done), 3)), "/dev/ttyUSB0 #3: done\n");
    EXPECT_EQ(plain.render(ofUnit(made(2, Kind::Failed, {}, 0, 0, 0, "why"), 7)),
              "/dev/ttyUSB1 #7: failed: why\n");

    flash::TerminalRenderer terminal({"/dev/ttyUSB0", "/dev/ttyUSB1"}, {}, true);
    terminal.render(ofUnit(made(1, Kind::Done), 1));
    terminal.render(ofUnit(made(1, Kind::Failed, {}, 0, 0, 0, "no acknowledgement"), 2));
    terminal.render(ofUnit(made(1, Kind::Connected), 3));
    terminal.render(ofUnit(made(1, Kind::BootMode), 3));
    terminal.render(ofUnit(made(1, Kind::FileStarted, "os.pr", 0, 1000), 3));
    const auto lines = terminal.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("/dev/ttyUSB0  #3 done 1 failed 1  os.pr       [", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("writing")) << lines[1];
    EXPECT_EQ(lines[2].rfind("/dev/ttyUSB1  #1 done 0 failed 0  -", 0), 0u) << lines[2];
    EXPECT_EQ(terminal.end(), "/dev/ttyUSB0 #1: done\n"
                              "/dev/ttyUSB0 #2: failed: no acknowledgement\n");
}

// The end lists every file of every unit with its result, not only the file last in hand.
TEST(Renderers, TheTerminalsEndListsEveryFileOfEveryUnit) {
    const auto of = [](UnitEvent event, int sequence, int attempts = 1) {
        event.sequence = sequence;
        event.attempts = attempts;
        return event;
    };
    flash::TerminalRenderer terminal({"/dev/ttyUSB0", "/dev/ttyUSB1"}, {}, true);
    const std::vector<UnitEvent> events{
        of(made(1, Kind::BootMode), 1),
        of(made(1, Kind::FileStarted, "os.pr", 0, 1000), 1),
        of(made(1, Kind::FileWritten, "os.pr", 1000, 1000), 1),
        of(made(1, Kind::FileStarted, "firmware.pr", 0, 900), 1),
        of(made(1, Kind::FileRetry, "firmware.pr", 256, 900, 0, "checksum"), 1, 2),
        of(made(1, Kind::FileStarted, "firmware.pr", 0, 900), 1, 2),
        of(made(1, Kind::FileWritten, "firmware.pr", 900, 900), 1, 2),
        of(made(1, Kind::Done), 1),
        of(made(2, Kind::BootMode), 1),
        of(made(2, Kind::FileStarted, "os.pr", 0, 1000), 1),
        of(made(2, Kind::FileFailed, "os.pr", 512, 1000, 0, "checksum"), 1, 3),
        of(made(2, Kind::FileStarted, "firmware.pr", 0, 900), 1),
        of(made(2, Kind::Failed, {}, 0, 0, 0, "no acknowledgement"), 1),
        // The next unit on the first station starts afresh.
        of(made(1, Kind::BootMode), 2),
        of(made(1, Kind::FileStarted, "os.pr", 0, 1000), 2),
        of(made(1, Kind::Failed, {}, 0, 0, 0, "interrupted"), 2),
    };
    for (const UnitEvent &event : events)
        terminal.render(event);
    EXPECT_EQ(terminal.end(),
              "/dev/ttyUSB0 #1: done (os.pr written, firmware.pr written after 2 attempts)\n"
              "/dev/ttyUSB0 #2: failed (os.pr not finished): interrupted\n"
              "/dev/ttyUSB1 #1: failed (os.pr failed after 3 attempts, firmware.pr not "
              "finished): no acknowledgement\n");
}

// A notice about the whole run (the line's database gone, back) gets a line of its own below
// the units, and the drawing in place goes back over it too.
TEST(Renderers, TerminalDrawsANoticeBelowTheUnits) {
    flash::TerminalRenderer terminal({"/dev/ttyUSB0"}, {}, true);
    terminal.begin();
    const std::string gone = terminal.notice("database: rows cannot be sent now");
    EXPECT_EQ(gone.rfind("\x1b[2A", 0), 0u) << "back over the note and the unit";
    EXPECT_TRUE(gone.ends_with("database: rows cannot be sent now\n"));
    const std::string next = terminal.render(made(1, Kind::Connected));
    EXPECT_EQ(next.rfind("\x1b[3A", 0), 0u) << "back over the notice as well";
    terminal.notice("database: back");
    const auto lines = terminal.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "database: back");
    EXPECT_EQ(flash::PlainRenderer(true).notice("database: back"), "database: back\n");
}

// A drawn line that wrapped would throw the drawing in place off by a line, so every line
// fits the terminal as wide as it is at each drawing; the bar gives way first.
TEST(Renderers, TerminalLinesFitTheTerminalsWidthAtEachDrawing) {
    struct Case {
        std::size_t columns;
        std::size_t barWidth;  // of the unit that is writing
        bool statusShownWhole; // "writing" at the end of its line
    };
    const Case cases[] = {
        {200, flash::TerminalRenderer::kBarWidth, true},
        {80, 19, true},
        {72, 11, true},
        {60, flash::TerminalRenderer::kNarrowestBar, false},
        {20, 0, false}, // cut before the bar
        {0, 19, true},  // the terminal does not tell: 80 columns
    };
    std::size_t columns = 0;
    flash::TerminalRenderer terminal({"/dev/ttyUSB0", "/dev/ttyUSB1"}, [&] { return columns; });
    terminal.render(made(1, Kind::FileStarted, "firmware.pr", 0, 1000));
    terminal.render(made(1, Kind::Progress, "firmware.pr", 500, 1000, 39000));
    for (const Case &c : cases) {
        SCOPED_TRACE("columns " + std::to_string(c.columns));
        columns = c.columns;
        const std::string drawn = terminal.render(made(2, Kind::Connected));
        std::size_t start = 0;
        while (start < drawn.size()) {
            const std::size_t stop = drawn.find('\n', start);
            ASSERT_NE(stop, std::string::npos);
            const std::string line = drawn.substr(start, stop - start);
            const std::size_t text = line.rfind("\x1b[2K");
            ASSERT_NE(text, std::string::npos);
            EXPECT_LT(line.size() - (text + 4), c.columns == 0 ? 80 : c.columns);
            start = stop + 1;
        }
        const std::string writing = terminal.lines()[1];
        const std::size_t open = writing.find('[');
        const std::size_t close = writing.find(']');
        const std::size_t barWidth =
            open == std::string::npos
                ? 0
                : (close == std::string::npos ? writing.size() : close) - open - 1;
        EXPECT_EQ(barWidth, c.barWidth) << writing;
        EXPECT_EQ(writing.ends_with("  writing"), c.statusShownWhole) << writing;
    }
}

} // namespace

// The bells written to `file` so far.
long bellsIn(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    long bells = 0;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        bells += c == '\a' ? 1 : 0;
    std::fseek(file, 0, SEEK_END);
    return bells;
}

// Once for a unit done, three times for one failed, the rings spaced so they can be counted;
// the output itself is unchanged.
TEST(Renderers, TheBellRingsOnceForDoneAndThriceForFailed) {
    std::FILE *terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        flash::BellRenderer bell(std::make_unique<flash::PlainRenderer>(false), terminal);
        EXPECT_EQ(bell.render(made(1, Kind::FileWritten, "os.pr", 1000, 1000, 39000)),
                  "/dev/ttyUSB0: os.pr written, 1000 bytes, 39000 B/s\n");
        EXPECT_EQ(bellsIn(terminal), 0);
        EXPECT_EQ(bell.render(made(1, Kind::Done)), "/dev/ttyUSB0: done\n");
        EXPECT_EQ(bellsIn(terminal), 1);
        bell.render(made(2, Kind::Failed, {}, 0, 0, 0, "why"));
        // The failure's rings follow the first one, spaced apart.
        EXPECT_EQ(bellsIn(terminal), 1);
        const QDeadlineTimer safetyNet(10000);
        while (bellsIn(terminal) < 4 && !safetyNet.hasExpired())
            QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(bellsIn(terminal), 4);
        // Rings still due when the program ends are rung before it goes.
        bell.render(made(2, Kind::Failed, {}, 0, 0, 0, "why"));
    }
    EXPECT_EQ(bellsIn(terminal), 7);
    std::fclose(terminal);
}
