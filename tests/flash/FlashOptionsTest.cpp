// The command line of firmware-flash: what it accepts, what it refuses and why.

#include "flash/FlashOptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using flash::ParsedCommandLine;
using Action = ParsedCommandLine::Action;

// parseCommandLine takes the whole argument list with the program name first, so each test gives
// only the options.
ParsedCommandLine parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("firmware-flash"));
    return flash::parseCommandLine(arguments);
}

// --port may be given twice, in the separate or the '=' form, and the ports keep their order.
// --link bluetooth becomes index 1, and the --os-pr and --firmware-bk values land in slots 0 and 3
// while the other slots stay empty. Options not given keep their defaults: no station, two
// retries, no log.
TEST(FlashOptions, AcceptsWhatTheSynopsisAllows) {
    const auto parsed = parse({"--port", "/dev/ttyUSB0", "--port=/dev/ttyUSB1", "--link",
                               "bluetooth", "--os-pr", "/fw/os.pr", "--firmware-bk",
                               "/fw/firmware.bk", "--reboot", "--wait", "2.5", "--json"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error.toStdString();
    const flash::FlashOptions &options = parsed.options;
    EXPECT_EQ(options.ports, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(options.linkIndex, 1);
    EXPECT_EQ(options.files[0], "/fw/os.pr");
    EXPECT_TRUE(options.files[1].isEmpty());
    EXPECT_TRUE(options.files[2].isEmpty());
    EXPECT_EQ(options.files[3], "/fw/firmware.bk");
    EXPECT_TRUE(options.reboot);
    EXPECT_DOUBLE_EQ(options.waitSeconds, 2.5);
    EXPECT_TRUE(options.json);
    EXPECT_FALSE(options.station);
    EXPECT_EQ(options.retries, 2);
    EXPECT_TRUE(options.logPath.isEmpty());
}

// --station alone leaves unitsPerStation at 0, while --count sets a number of units. --retries 0
// is accepted, and a --database value given beside --log is kept as written.
TEST(FlashOptions, AStationRunsUntilStoppedOrItsCount) {
    const auto parsed = parse(
        {"--port", "p", "--os-pr", "f", "--station", "--retries", "0", "--log", "units.jsonl"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.options.station);
    EXPECT_EQ(parsed.options.unitsPerStation, 0);
    EXPECT_EQ(parsed.options.retries, 0);
    EXPECT_EQ(parsed.options.logPath, "units.jsonl");
    const auto counted = parse({"--port", "p", "--os-pr", "f", "--station", "--count", "10"});
    ASSERT_EQ(counted.action, Action::Run) << counted.error.toStdString();
    EXPECT_EQ(counted.options.unitsPerStation, 10);
    const auto withDatabase = parse({"--port", "p", "--os-pr", "f", "--station", "--log", "u",
                                     "--database", "postgresql://station@db/line"});
    ASSERT_EQ(withDatabase.action, Action::Run) << withDatabase.error.toStdString();
    EXPECT_EQ(withDatabase.options.databaseConninfo, "postgresql://station@db/line");
}

// With only a port and one file, the link is index 0, the wait is 60 seconds, there is no reboot
// and output is plain. --firmware-rs fills slot 2.
TEST(FlashOptions, DefaultsAreUartSixtySecondsNoRebootPlainOutput) {
    const auto parsed = parse({"--port", "COM3", "--firmware-rs", "rs.bin"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options.linkIndex, 0);
    EXPECT_DOUBLE_EQ(parsed.options.waitSeconds, 60.0);
    EXPECT_FALSE(parsed.options.reboot);
    EXPECT_FALSE(parsed.options.json);
    EXPECT_EQ(parsed.options.files[2], "rs.bin");
}

// Link names map to the window's link indexes, and case does not matter: wifi and WiFi both give
// 2.
TEST(FlashOptions, LinkTypesAreTheWindowsOnes) {
    const std::pair<const char *, int> links[] = {
        {"uart", 0}, {"bluetooth", 1}, {"wifi", 2}, {"WiFi", 2}};
    for (const auto &[name, index] : links) {
        const auto parsed = parse({"--port", "p", "--os-pr", "f", "--link", name});
        ASSERT_EQ(parsed.action, Action::Run) << name;
        EXPECT_EQ(parsed.options.linkIndex, index) << name;
    }
}

// Every refusal is Action::Fail with an error that names the option or value at fault. The cases
// cover a missing port or file, an unknown link, and a wait that is zero, negative, not a number
// or infinite. They also cover repeated options, empty values, a stray argument, an unknown option
// and a port with no value. The rest are --count without --station or at 0, retries of -1 or 101,
// an empty log, and --database without --log or with only a blank.
TEST(FlashOptions, RefusesWrongCommandLinesNamingTheProblem) {
    struct Case {
        QStringList arguments;
        const char *errorPart;
    };
    const Case cases[] = {
        {{"--os-pr", "f"}, "--port"},
        {{"--port", "p"}, "No file to write"},
        {{"--port", "p", "--os-pr", "f", "--link", "usb"}, "Unknown link type 'usb'"},
        {{"--port", "p", "--os-pr", "f", "--wait", "0"}, "--wait"},
        {{"--port", "p", "--os-pr", "f", "--wait", "-3"}, "--wait"},
        {{"--port", "p", "--os-pr", "f", "--wait", "soon"}, "'soon'"},
        {{"--port", "p", "--os-pr", "f", "--wait", "inf"}, "--wait"},
        {{"--port", "p", "--port", "p", "--os-pr", "f"}, "more than once"},
        {{"--port", "p", "--os-pr", "f", "--os-pr", "g"}, "--os-pr is given more than once"},
        {{"--port", "", "--os-pr", "f"}, "--port"},
        {{"--port", "p", "--os-pr", ""}, "--os-pr"},
        {{"--port", "p", "--os-pr", "f", "extra"}, "'extra'"},
        {{"--port", "p", "--os-pr", "f", "--fast"}, "fast"},
        {{"--port"}, "port"},
        {{"--port", "p", "--os-pr", "f", "--count", "2"}, "--count needs --station"},
        {{"--port", "p", "--os-pr", "f", "--station", "--count", "0"}, "--count"},
        {{"--port", "p", "--os-pr", "f", "--station", "--count", "x"}, "'x'"},
        {{"--port", "p", "--os-pr", "f", "--retries", "-1"}, "--retries"},
        {{"--port", "p", "--os-pr", "f", "--retries", "101"}, "--retries"},
        {{"--port", "p", "--os-pr", "f", "--log", ""}, "--log"},
        {{"--port", "p", "--os-pr", "f", "--database", "dbname=line"}, "--database needs --log"},
        {{"--port", "p", "--os-pr", "f", "--log", "u", "--database", " "}, "--database needs a"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(parsed.action, Action::Fail);
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.errorPart)))
            << parsed.error.toStdString();
    }
}

// The help text must begin with the synopsis and mention every option, the exit status section and
// 130. --help decides the action even when an unknown link beside it would fail on its own.
TEST(FlashOptions, HelpShowsTheSynopsisEveryOptionAndTheExitStatus) {
    const auto parsed = parse({"--help"});
    ASSERT_EQ(parsed.action, Action::ShowHelp);
    const QString help = parsed.helpText;
    EXPECT_TRUE(help.startsWith("Usage: firmware-flash --port PATH")) << help.toStdString();
    for (const char *part :
         {"--port", "--link", "--os-pr", "--firmware-pr", "--firmware-rs", "--firmware-bk",
          "--reboot", "--wait", "--json", "--station", "--count", "--retries", "--log",
          "--database", "--list-ports", "--version", "Exit status", "130"})
        EXPECT_TRUE(help.contains(QLatin1String(part))) << part;
    // A help request wins over anything wrong beside it.
    EXPECT_EQ(parse({"--help", "--link", "usb"}).action, Action::ShowHelp);
}

// --list-ports needs neither --port nor a file, and a --port beside it does not change the action.
// --json sets options.json in any position. A stray argument still fails.
TEST(FlashOptions, ListPortsNeedsNoPortAndNoFile) {
    const struct {
        QStringList arguments;
        bool json;
    } cases[] = {
        {{"--list-ports"}, false},
        {{"--list-ports", "--json"}, true},
        {{"--json", "--list-ports", "--port", "p"}, true},
    };
    for (const auto &c : cases) {
        const auto parsed = parse(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(parsed.action, Action::ListPorts) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options.json, c.json);
    }
    EXPECT_EQ(parse({"--list-ports", "extra"}).action, Action::Fail);
}

TEST(FlashOptions, VersionIsTheProgramsNameAndVersion) {
    const auto parsed = parse({"--version"});
    ASSERT_EQ(parsed.action, Action::ShowVersion);
    EXPECT_EQ(parsed.versionText, "firmware-flash 7.82");
}

} // namespace

// Two names of one device would have two units open one line: refused, naming both.
TEST(FlashOptions, OneDeviceUnderTwoNamesIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
#ifdef Q_OS_WIN
    const QList<QStringList> sameDevice{{"COM3", "\\\\.\\COM3"}, {"COM3", "com3"}};
    const QList<QStringList> otherDevices{{"COM3", "COM13"}, {"COM3", "\\\\.\\COM4"}};
#else
    // /dev/null stands for an adapter: a character device present everywhere.
    const QString link = dir.filePath("by-id-link");
    // Both the link and the link to it resolve to /dev/null, so each counts as that device.
    const QString linkToLink = dir.filePath("link-to-link");
    ASSERT_TRUE(QFile::link("/dev/null", link));
    ASSERT_TRUE(QFile::link(link, linkToLink));
    // A station's adapter may be absent at start: its names still lead to one path.
    const QString absent = dir.filePath("ttyABSENT0");
    // A link to a path that does not exist still leads to that path, so the two names are one
    // device with nothing there. Two absent paths with different names are different devices.
    const QString linkToAbsent = dir.filePath("absent-link");
    ASSERT_TRUE(QFile::link(absent, linkToAbsent));
    // /dev/../dev/null is refused beside /dev/null, so names are compared as resolved paths, not
    // as text.
    const QList<QStringList> sameDevice{{link, "/dev/null"},
                                        {"/dev/null", linkToLink},
                                        {"/dev/../dev/null", "/dev/null"},
                                        {linkToAbsent, absent}};
    const QList<QStringList> otherDevices{{link, "/dev/zero"},
                                          {absent, dir.filePath("ttyABSENT1")}};
#endif
    // The message must match exactly, with the two names in the order they were given.
    for (const QStringList &names : sameDevice) {
        const auto parsed = parse({"--port", names[0], "--port", names[1], "--os-pr", "f"});
        EXPECT_EQ(parsed.action, Action::Fail) << names.join(' ').toStdString();
        EXPECT_EQ(
            parsed.error,
            QStringLiteral("The ports %1 and %2 are the same device.").arg(names[0], names[1]));
    }
    // Different devices must run; the error is printed only to explain an unexpected refusal.
    for (const QStringList &names : otherDevices) {
        const auto parsed = parse({"--port", names[0], "--port", names[1], "--os-pr", "f"});
        EXPECT_EQ(parsed.action, Action::Run)
            << names.join(' ').toStdString() << ": " << parsed.error.toStdString();
    }
}
