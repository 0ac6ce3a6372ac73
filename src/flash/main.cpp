// firmware-flash: writes the firmware of one display unit or of many at once, from the
// command line, with the same loader core as the window.
#include "flash/FirmwareImages.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/JsonRenderer.h"
#include "flash/PlainRenderer.h"
#include "flash/PortListing.h"
#include "flash/StationDatabase.h"
#include "flash/StopSignals.h"
#include "flash/TerminalBell.h"
#include "flash/TerminalCheck.h"
#include "flash/TerminalRenderer.h"
#include "flash/UnitLog.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

#ifndef FIRMWARE_FLASH_VERSION
#error "FIRMWARE_FLASH_VERSION must be the project's version"
#endif

namespace {

void printError(const QString &text) {
    std::fprintf(stderr, "firmware-flash: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("firmware-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FIRMWARE_FLASH_VERSION));

    const flash::ParsedCommandLine parsed = flash::parseCommandLine(QCoreApplication::arguments());
    switch (parsed.action) {
    case flash::ParsedCommandLine::Action::ShowHelp:
        std::fputs(parsed.helpText.toLocal8Bit().constData(), stdout);
        return flash::kExitAllDone;
    case flash::ParsedCommandLine::Action::ShowVersion:
        std::printf("%s\n", parsed.versionText.toLocal8Bit().constData());
        return flash::kExitAllDone;
    case flash::ParsedCommandLine::Action::ListPorts:
        std::fputs(flash::portListing(serial::presentPortDetails(), parsed.options.json).c_str(),
                   stdout);
        return flash::kExitAllDone;
    case flash::ParsedCommandLine::Action::Fail:
        printError(parsed.error);
        std::fputs("Try 'firmware-flash --help' for more information.\n", stderr);
        return flash::kExitUsage;
    case flash::ParsedCommandLine::Action::Run:
        break;
    }

    const flash::FlashOptions &options = parsed.options;
    QStringList problems;
    const std::shared_ptr<const flash::FirmwareImages> images =
        flash::FirmwareImages::read(options, problems);
    if (!images) {
        for (const QString &problem : problems)
            printError(problem);
        std::fputs("firmware-flash: nothing was sent to any unit\n", stderr);
        return flash::kExitUsage;
    }

    // Before any port opens: a run that cannot be recorded does not start.
    std::unique_ptr<flash::UnitLog> log;
    if (!options.logPath.isEmpty()) {
        log = std::make_unique<flash::UnitLog>();
        QString error;
        if (!log->open(options.logPath, error)) {
            printError(error);
            std::fputs("firmware-flash: nothing was sent to any unit\n", stderr);
            return flash::kExitUsage;
        }
    }

    // Also before any port: a database this station can never write to is the same.
    std::unique_ptr<flash::StationDatabase> database;
    if (!options.databaseConninfo.isEmpty()) {
        QString error;
        database = flash::StationDatabase::start(options.databaseConninfo, options.logPath, *log,
                                                 options.json, stdout, stderr, error);
        if (!database) {
            printError(error);
            std::fputs("firmware-flash: nothing was sent to any unit\n", stderr);
            return flash::kExitUsage;
        }
    }

    flash::installStopSignalHandlers();
    const bool terminal = !options.json && flash::canRedrawInPlace(stdout);
    std::unique_ptr<flash::OutputRenderer> renderer;
    if (options.json) {
        renderer = std::make_unique<flash::JsonRenderer>();
    } else if (terminal) {
        std::vector<std::string> ports;
        for (const QString &port : options.ports)
            ports.push_back(port.toStdString());
        renderer = std::make_unique<flash::TerminalRenderer>(
            std::move(ports), [] { return flash::terminalColumns(stdout); }, options.station);
    } else {
        renderer = std::make_unique<flash::PlainRenderer>(options.station);
    }
    // The bell rings on the terminal the lines are drawn on; it would break lines read by a
    // program, which then go to a pipe or a file while the operator's terminal shows errors.
    if (options.bell)
        renderer =
            std::make_unique<flash::BellRenderer>(std::move(renderer), terminal ? stdout : stderr);
    // Only the terminal draws progress bars.
    flash::FlashRun run(options, images, log.get(), *renderer, stdout, terminal ? nullptr : stderr,
                        flash::stopFlag(), terminal);
    if (database && terminal)
        database->setNoticeSink([&run](const std::string &text) { run.notice(text); });
    const int exitCode = run.run();
    flash::reportPortsClosed();
    if (database)
        database->finish();
    const std::string logError = run.logError();
    if (!logError.empty())
        printError(QStringLiteral("--log %1: a unit's line could not be written (%2); the run "
                                  "was stopped, the lines before it are kept")
                       .arg(options.logPath, QString::fromStdString(logError)));
    return exitCode;
}
