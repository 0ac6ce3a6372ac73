/*
 * Defines firmware-flash's command line with QCommandLineParser and turns the arguments into a
 * ParsedCommandLine: show help, show version, list ports, run, or fail with a message naming the
 * option. parseCommandLine registers every option, parses without exiting, then checks in a fixed
 * order and returns at the first problem: help, version, stray arguments, --list-ports, then
 * ports, link, files, wait, count, retries, log and database. The help text is built from the
 * wrapped description, the parser's option list with its usage line swapped for a fixed synopsis,
 * and an epilogue of exit codes and examples.
 */
#include "flash/FlashOptions.h"

#include "loader/LinkTypes.h"
#include "serial/DeviceIdentity.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>

#include <cmath>
#include <vector>

namespace flash {

namespace {

// The description help2man turns into the manual page: the first line is its NAME line.
const char *const kDescription =
    "Writes the firmware of one display unit (hardware 7.x) or of many at once, each on a "
    "serial port of its own. FILE-OPTION is one or more of --os-pr, --firmware-pr, "
    "--firmware-rs and --firmware-bk, each with its file.\n"
    "\n"
    "For every --port, firmware-flash opens the port (retrying every 50 ms until it is "
    "there), waits for the unit's boot announcement - restart each unit into its boot mode "
    "once the program asks for it - answers it, writes the given files in the order os.pr, "
    "firmware.pr, firmware.rs, firmware.bk (files not given are passed over), sends the "
    "reboot request when --reboot is given, and closes the port. All units are flashed at "
    "the same time; a unit that fails does not stop the others.\n"
    "\n"
    "Every file is checked before any port is opened. The line is 8 data bits, no parity, 2 "
    "stop bits, no flow control, at the link type's baud rate.\n"
    "\n"
    "On a terminal each unit has a line that shows its progress. Otherwise one line is "
    "printed per event (unit connected, file written, file failed and why, unit done or "
    "failed); with --json one JSON object per line, with the keys unit, sequence, port, "
    "event, file, size, bytes, rate, attempts and reason.\n"
    "\n"
    "With --station each port is a station of a production bench: after a unit's result it "
    "waits, without limit, for the next unit's announcement (the port may vanish and come "
    "back meanwhile) and flashes it, until --count units are through or the program is "
    "stopped. A file whose block the unit acknowledges with a wrong checksum is started "
    "again from its beginning, up to --retries more times. --log appends one JSON line per "
    "finished unit, flushed to the disk before the station goes on.\n"
    "\n"
    "An FTDI adapter's latency timer is set to 1 ms while its port is open: on Linux always, "
    "on Windows when the program may change the adapter's registry key (run it as "
    "administrator); otherwise one warning per port tells how to set it by hand. "
    "--list-ports shows each adapter's timer.";

// After the options: sections of their own in the manual page.
const char *const kEpilogue =
    "\n"
    "Exit status:\n"
    "  0    every unit took every given file (and the reboot request when asked)\n"
    "  1    a file or a unit failed\n"
    "  2    a wrong command line or a bad file; nothing was sent\n"
    "  2    also: the --log file cannot be opened; nothing was sent\n"
    "  2    also: one device given twice, under the same or another name\n"
    "  2    also: the --database cannot be used (a password in it, credentials\n"
    "       refused, its table missing); nothing was sent\n"
    "  130  stopped by Ctrl-C or SIGTERM; every port was closed\n"
    "\n"
    "Examples:\n"
    "  firmware-flash --port /dev/ttyUSB0 --os-pr os.pr --firmware-pr firmware.pr --reboot\n"
    "\n"
    "  firmware-flash --port /dev/ttyUSB0 --port /dev/ttyUSB1 --firmware-rs firmware.rs "
    "--json\n"
    "\n"
    "  firmware-flash --list-ports --json\n"
    "\n"
    "  firmware-flash --station --port /dev/ttyUSB0 --port /dev/ttyUSB1 --os-pr os.pr "
    "--reboot --log units.jsonl\n";

// Each link type becomes "NAME (RATE Bd)", joined by ", "; both the --link help and its error show
// this list.
QString linkNameList() {
    QStringList names;
    for (const loader::LinkType &linkType : loader::kLinkTypes)
        names << QStringLiteral("%1 (%2 Bd)")
                     .arg(QLatin1String(linkType.name))
                     .arg(linkType.baudRate);
    return names.join(QStringLiteral(", "));
}

// Kept by hand, so a new option must be added here as well as to the parser.
const char *const kSynopsis =
    "Usage: firmware-flash --port PATH... [--link TYPE] [--reboot] [--wait SECONDS] [--json]\n"
    "         [--retries N] [--log FILE [--database CONNINFO]] [--station [--count N]]\n"
    "         [--bell] FILE-OPTION...\n"
    "  or:  firmware-flash --list-ports [--json]\n"
    "  or:  firmware-flash --help | --version\n";

// Both wrapped and the synopsis keep to this width.
constexpr int kHelpWidth = 79;

// The description's paragraphs broken into lines that fit a terminal.
QString wrapped(const QString &text) {
    // Paragraphs are split on '\n' alone, so the blank line between paragraphs in kDescription
    // comes out as an empty line.
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word goes on the current line only if a space and the word still fit: a line of 75
            // characters takes a 3-letter word (79) but not a 4-letter one (80), which then starts
            // a new line. A word longer than 79 characters is never split and stands on a line of
            // its own.
            if (!line.isEmpty() && line.size() + 1 + word.size() > kHelpWidth) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // The last line of each paragraph is pushed even when empty, which keeps the empty
        // paragraphs.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// The parser's help, with the synopsis in place of its one-line usage, which names the
// program by the path it was started with.
QString helpTextOf(const QCommandLineParser &parser) {
    QString text = parser.helpText();
    // The parser's first line is its own usage line; mid(firstLineEnd + 1) drops it. Without a
    // newline, indexOf gives -1 and mid(0) keeps the whole text.
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    return QString::fromLatin1(kSynopsis) + text.mid(firstLineEnd + 1) +
           QString::fromLatin1(kEpilogue);
}

// Every rejection goes through here, so a failed result carries only Fail and its message, with
// default options.
ParsedCommandLine failed(QString error) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Fail;
    parsed.error = std::move(error);
    return parsed;
}

} // namespace

// Counts the non-empty slots, from 0 to the number of firmware kinds; parseCommandLine rejects 0.
int FlashOptions::givenFileCount() const {
    int count = 0;
    for (const QString &file : files)
        count += file.isEmpty() ? 0 : 1;
    return count;
}

ParsedCommandLine parseCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    // The description is wrapped here so the help shows it in lines of at most kHelpWidth
    // characters.
    parser.setApplicationDescription(wrapped(QString::fromLatin1(kDescription)));
    // With this mode "-port" is read as "--port" instead of as the short options -p, -o, -r, -t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the program's version and exit."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The serial port of a unit, such as /dev/ttyUSB0 or COM3. Give it once "
                       "per unit; at least once."),
        QStringLiteral("PATH"));
    // The default "uart" is looked up like any typed value, through linkIndexNamed below.
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("The link type, which sets the baud rate: %1. "
                                                 "Default: uart.")
                                      .arg(linkNameList()),
                                  QStringLiteral("TYPE"), QStringLiteral("uart"));
    // One option per firmware kind, named by kind.option; values are read back below by the same
    // name.
    std::vector<QCommandLineOption> fileOptions;
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds) {
        QString help = QStringLiteral("The %1 file to write.").arg(QLatin1String(kind.fileName));
        // The address comparison finds the last kind in the loop, so the note that one file is
        // required appears once, under the last file option.
        if (&kind == &loader::kFirmwareKinds.back())
            help += QStringLiteral(" At least one of the four files must be given.");
        fileOptions.emplace_back(QString::fromLatin1(kind.option), help, QStringLiteral("FILE"));
    }
    const QCommandLineOption reboot(
        QStringLiteral("reboot"),
        QStringLiteral("Send each unit the reboot request once all its files are written."));
    const QCommandLineOption wait(
        QStringLiteral("wait"),
        QStringLiteral("The longest a unit may stay silent at any step (port not there yet, no "
                       "boot announcement, no answer) before it fails. Default: 60."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object per line and event."));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("Flash unit after unit on each port until stopped (or --count): after "
                       "each result, wait without limit for the next unit's announcement."));
    const QCommandLineOption count(
        QStringLiteral("count"), QStringLiteral("With --station: end each station after N units."),
        QStringLiteral("N"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Start a file acknowledged with a wrong checksum again from its "
                       "beginning up to N more times. Default: 2; 0 fails it at once."),
        QStringLiteral("N"), QString::number(FlashOptions::kDefaultRetries));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial ports present, in the window's order, with their "
                       "description, USB vendor and product id, serial number and an FTDI "
                       "adapter's latency timer where known, and exit. With --json one object "
                       "per port."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append one JSON line per finished unit to FILE (created if missing), "
                       "written to the disk before the next unit starts."),
        QStringLiteral("FILE"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("With --log: also send each unit's line, once it is on the disk, to the "
                       "line's PostgreSQL database, given as a libpq connection string or URI "
                       "without a password (that comes from the password file or "
                       "PGPASSWORD). Lines the database does not have are sent at the start."),
        QStringLiteral("CONNINFO"));

    parser.addOption(port);
    parser.addOption(link);
    for (const QCommandLineOption &option : fileOptions)
        parser.addOption(option);
    parser.addOption(reboot);
    parser.addOption(wait);
    parser.addOption(json);
    parser.addOption(station);
    parser.addOption(count);
    parser.addOption(retries);
    // The help lists options in the order they are added, so --bell comes after --log.
    const QCommandLineOption bell(
        QStringLiteral("bell"),
        QStringLiteral("Ring the terminal's bell once for each unit done and three times for "
                       "each unit failed."));

    parser.addOption(log);
    parser.addOption(bell);
    parser.addOption(database);
    parser.addOption(listPorts);
    parser.addOption(help);
    parser.addOption(version);

    // parse, not process: errors come back as a Fail result instead of ending the program.
    if (!parser.parse(arguments))
        return failed(parser.errorText());

    ParsedCommandLine parsed;
    // Help wins over everything after a successful parse, version over all but help, so "--help
    // --list-ports" shows the help.
    if (parser.isSet(help)) {
        parsed.action = ParsedCommandLine::Action::ShowHelp;
        parsed.helpText = helpTextOf(parser);
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = ParsedCommandLine::Action::ShowVersion;
        parsed.versionText = QCoreApplication::applicationName() + QLatin1Char(' ') +
                             QCoreApplication::applicationVersion();
        return parsed;
    }
    // Any positional argument fails; only the first is named.
    if (!parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("Unexpected argument '%1'.")
                          .arg(parser.positionalArguments().constFirst()));

    FlashOptions &options = parsed.options;
    // Listing needs no port or file, so it returns before those checks and takes only --json.
    if (parser.isSet(listPorts)) {
        options.json = parser.isSet(json);
        parsed.action = ParsedCommandLine::Action::ListPorts;
        return parsed;
    }
    options.ports = parser.values(port);
    // At least one --port is required for a run.
    if (options.ports.isEmpty())
        return failed(QStringLiteral("No unit: give --port PATH at least once."));
    QHash<QString, QString> nameOfDevice; // the first name given for each device
    for (const QString &name : options.ports) {
        if (name.isEmpty())
            return failed(QStringLiteral("--port needs a port's name."));
        // Catches the same text twice, such as "--port COM3 --port COM3"; the device check below
        // catches different names of one device.
        if (options.ports.count(name) > 1)
            return failed(QStringLiteral("The port %1 is given more than once.").arg(name));
        // Two units cannot share a line: two names of one device would open it twice.
        const QString device = serial::deviceIdentity(name);
        // The map keeps the first name per device, so the message names the earlier port and this
        // one.
        if (nameOfDevice.contains(device))
            return failed(QStringLiteral("The ports %1 and %2 are the same device.")
                              .arg(nameOfDevice.value(device), name));
        nameOfDevice.insert(device, name);
    }

    // The name is lowercased before the lookup, so "UART" matches; the error still shows the value
    // as typed.
    const auto linkIndex = loader::linkIndexNamed(parser.value(link).toLower().toStdString());
    if (!linkIndex)
        return failed(QStringLiteral("Unknown link type '%1': use %2.")
                          .arg(parser.value(link), linkNameList()));
    options.linkIndex = *linkIndex;

    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds) {
        const QStringList values = parser.values(QString::fromLatin1(kind.option));
        // A file option may be given once; a second value fails instead of one silently replacing
        // the other.
        if (values.size() > 1)
            return failed(
                QStringLiteral("--%1 is given more than once.").arg(QLatin1String(kind.option)));
        if (!values.isEmpty() && values.constFirst().isEmpty())
            return failed(
                QStringLiteral("--%1 needs a file's path.").arg(QLatin1String(kind.option)));
        // values.value(0) is an empty text when the option is absent, so a kind not given leaves
        // its slot empty.
        options.files[loader::flashingIndexOf(kind)] = values.value(0);
    }
    if (options.givenFileCount() == 0)
        return failed(QStringLiteral(
            "No file to write: give at least one of --os-pr, --firmware-pr, --firmware-rs, "
            "--firmware-bk."));

    // `number` is reused by each numeric check that follows.
    bool number = false;
    options.waitSeconds = parser.value(wait).toDouble(&number);
    // The wait is kept in milliseconds on a 32-bit clock: about 24 days is plenty.
    constexpr double kLongestWaitSeconds = 2'000'000.0;
    if (!number || !std::isfinite(options.waitSeconds) || options.waitSeconds <= 0 ||
        options.waitSeconds > kLongestWaitSeconds)
        return failed(QStringLiteral("--wait takes a number of seconds above 0 and up to %1, "
                                     "not '%2'.")
                          .arg(kLongestWaitSeconds, 0, 'f', 0)
                          .arg(parser.value(wait)));

    options.station = parser.isSet(station);
    // Without --count, unitsPerStation stays 0, a station without end.
    if (parser.isSet(count)) {
        if (!options.station)
            return failed(QStringLiteral("--count needs --station."));
        // toInt rejects fractions and words, so "3.5" fails as well as "0".
        options.unitsPerStation = parser.value(count).toInt(&number);
        if (!number || options.unitsPerStation < 1)
            return failed(QStringLiteral("--count takes a number of units from 1, not '%1'.")
                              .arg(parser.value(count)));
    }
    constexpr int kMostRetries = 100;
    // The default "2" takes the same path; "0" is accepted and means a bad checksum fails the file
    // at once, while "-1" and "101" are refused.
    options.retries = parser.value(retries).toInt(&number);
    if (!number || options.retries < 0 || options.retries > kMostRetries)
        return failed(QStringLiteral("--retries takes a number from 0 to %1, not '%2'.")
                          .arg(kMostRetries)
                          .arg(parser.value(retries)));
    options.logPath = parser.value(log);
    // parser.value is empty both when --log is absent and when given "", so isSet tells the two
    // apart and only the latter fails.
    if (parser.isSet(log) && options.logPath.isEmpty())
        return failed(QStringLiteral("--log needs a file's path."));
    options.databaseConninfo = parser.value(database);
    // trimmed makes a value of only spaces count as empty.
    if (parser.isSet(database) && options.databaseConninfo.trimmed().isEmpty())
        return failed(QStringLiteral("--database needs a connection string or URI."));
    // Checked after the conninfo itself, so "--database ''" without --log reports the empty value
    // first.
    if (parser.isSet(database) && !parser.isSet(log))
        return failed(QStringLiteral("--database needs --log FILE: the log on the disk is the "
                                     "record the database is filled from."));

    options.bell = parser.isSet(bell);
    options.reboot = parser.isSet(reboot);
    // json is read here as well as for --list-ports, since that action returns earlier.
    options.json = parser.isSet(json);
    // Action is Run only after every check above has passed.
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

} // namespace flash
