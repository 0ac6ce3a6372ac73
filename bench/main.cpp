// loader-bench: flashes through the real serial layer and the loader core against the
// simulated unit on a pseudo-terminal, with the real window or a view without widgets, and
// prints one JSON object per measurement.
#include "MachineInfo.h"
#include "Measurement.h"
#include "ParallelUnits.h"
#include "StationUnits.h"

#include "app/CarbonStyle.h"
#include "app/DisplayCheck.h"
#include "app/FontSetup.h"
#include "ui/UiFonts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef LOADER_BENCH_UNIT_SIM_PATH
#error "LOADER_BENCH_UNIT_SIM_PATH must name the unit-sim program"
#endif
#ifndef LOADER_BENCH_REFERENCE_CLIENT_PATH
#error "LOADER_BENCH_REFERENCE_CLIENT_PATH must name the reference-client program"
#endif

namespace {

// Exit code 1 means some result did not carry "ok": true; exit code 2 means the command line was
// wrong.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A measurement's name, as --only takes it, and its function, which may return any number of
// result objects.
struct Measure {
    const char *name;
    std::vector<QJsonObject> (*run)(const bench::BenchContext &);
};

// This order is the order of the runs and of their output, whatever order --only gives.
constexpr Measure kMeasures[] = {
    {"loader_vs_reference", bench::measureLoaderVersusReference},
    {"processor_awaiting_announcement", bench::measureProcessorAwaitingAnnouncement},
    {"processor_transferring", bench::measureProcessorTransferring},
    {"paced_throughput", bench::measurePacedThroughput},
    {"block_ack_latency", bench::measureBlockAckLatency},
    {"peak_memory", bench::measurePeakMemory},
    {"parallel_units", bench::measureParallelUnits},
    {"station_units", bench::measureStationUnits},
};

// The name must match a measurement's name exactly.
bool isMeasure(const QString &name) {
    return std::any_of(std::begin(kMeasures), std::end(kMeasures),
                       [&](const Measure &measure) { return name == QLatin1String(measure.name); });
}

// "230400, 460800 or 921600"
QString linkRatesText() {
    // For example, rates 230400, 460800 and 921600 join into "230400, 460800 or 921600": all but
    // the last with commas, then "or" and the last.
    QStringList rates;
    for (const std::uint32_t rate : bench::kLinkBaudRates)
        rates.append(QString::number(rate));
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Comma-separated names for the --only help text, in the order of kMeasures.
QString measureNames() {
    QStringList names;
    for (const Measure &measure : kMeasures)
        names.append(QLatin1String(measure.name));
    return names.join(QStringLiteral(", "));
}

// The program's options, and its help text.
struct Options {
    // The options are members so that readOptions and main query the same objects the parser
    // knows.
    QCommandLineParser parser;
    QCommandLineOption smoke{
        QStringLiteral("smoke"),
        QStringLiteral("each measurement in a tiny form (a few seconds in all)")};
    QCommandLineOption unitOut{
        QStringLiteral("unit-out"),
        QStringLiteral("each simulated unit writes its timestamped transcript "
                       "(and the images it received) to a folder below DIR"),
        QStringLiteral("DIR")};
    // --baud takes a value and may be repeated; readOptions checks each value against the link
    // rates.
    QCommandLineOption baud{
        QStringLiteral("baud"),
        QStringLiteral("measure only at this link rate (%1) where a measurement "
                       "goes through the rates; may be repeated")
            .arg(linkRatesText()),
        QStringLiteral("RATE")};
    QCommandLineOption only{QStringLiteral("only"),
                            QStringLiteral("run only this measurement (may be given more than "
                                           "once): %1")
                                .arg(measureNames()),
                            QStringLiteral("NAME")};

    // Registers the options together with --help. The help text is built from the descriptions
    // above, which already hold the rate and measurement lists.
    Options() {
        parser.setApplicationDescription(
            QStringLiteral("Prints one JSON object per measurement on standard output. It shows "
                           "the loader's window: run it under xvfb-run, or with "
                           "QT_QPA_PLATFORM=offscreen."));
        parser.addHelpOption();
        parser.addOptions({smoke, unitOut, baud, only});
    }
};

// Reads the command line into `context` and `only`; an empty text, or what is wrong with it.
QString readOptions(Options &options, const QStringList &arguments, bench::BenchContext &context,
                    std::vector<std::string> &only) {
    QCommandLineParser &parser = options.parser;
    // parse() only reports errors and leaves the exit to the caller; --help is acted on in main,
    // not here.
    if (!parser.parse(arguments))
        return parser.errorText();
    // No positional arguments are accepted; the first unexpected one is named.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first());
    context.smoke = parser.isSet(options.smoke);
    context.unitOutputFolder = parser.value(options.unitOut);
    // Each --baud value must be a whole number among the link rates, so "115200" or "fast" is
    // refused. The first bad value ends the reading.
    for (const QString &value : parser.values(options.baud)) {
        bool isNumber = false;
        const uint rate = value.toUInt(&isNumber);
        if (!isNumber || std::find(bench::kLinkBaudRates.begin(), bench::kLinkBaudRates.end(),
                                   rate) == bench::kLinkBaudRates.end())
            return QStringLiteral("--baud takes a link rate (%1), not \"%2\"")
                .arg(linkRatesText(), value);
        context.onlyBaudRates.push_back(rate);
    }
    // Each --only name must name a measurement. A name given twice is simply kept twice, since
    // main only checks whether a name is in the list.
    for (const QString &name : parser.values(options.only)) {
        if (!isMeasure(name))
            return QStringLiteral("no measurement is named \"%1\"").arg(name);
        only.push_back(name.toStdString());
    }
    return {};
}

} // namespace

int main(int argc, char **argv) {
    // The display is checked before the QApplication is built. Without one, the program prints its
    // message and exits with the display check's own code.
    if (app::displayMissing(app::currentDisplayEnvironment(argc, argv))) {
        std::fprintf(stderr, "loader-bench: %s\n", app::kNoDisplayMessage);
        return app::kNoDisplayExitCode;
    }
    QApplication application(argc, argv);
    // The window as the program shows it: its font and the Carbon style.
    app::registerTahomaIfMissing();
    QApplication::setFont(ui::tahomaFont(ui::kWindowFontPx));
    QString styleError;
    // A style that fails to apply is only reported, and the measurements still run.
    if (!app::applyCarbonStyle(application, styleError))
        std::fprintf(stderr, "loader-bench: %s\n", styleError.toLocal8Bit().constData());

    bench::BenchContext context;
    context.unitSimPath = QString::fromUtf8(LOADER_BENCH_UNIT_SIM_PATH);
    context.referenceClientPath = QString::fromUtf8(LOADER_BENCH_REFERENCE_CLIENT_PATH);
    std::vector<std::string> only;
    Options options;
    // On a wrong command line, the reason and the help go to standard error, and the exit code is
    // 2.
    const QString wrong = readOptions(options, QApplication::arguments(), context, only);
    if (!wrong.isEmpty()) {
        std::fprintf(stderr, "loader-bench: %s\n", qPrintable(wrong));
        std::fprintf(stderr, "%s", qPrintable(options.parser.helpText()));
        return kExitUsage;
    }
    // Help is handled after parsing, because parse() does not act on it; help goes to standard
    // output and the exit code is 0.
    if (options.parser.isSet(QStringLiteral("help")) ||
        options.parser.isSet(QStringLiteral("help-all"))) {
        std::printf("%s", qPrintable(options.parser.helpText()));
        return 0;
    }

    // The machine description is the first line of output. Every line is flushed at once, so a
    // reader sees each result as it is printed.
    std::printf("%s\n", bench::jsonLine(bench::machineInfo()).c_str());
    std::fflush(stdout);
    bool allRan = true;
    for (const Measure &measure : kMeasures) {
        // With no --only, every measurement runs; otherwise only those named.
        if (!only.empty() && std::find(only.begin(), only.end(), measure.name) == only.end())
            continue;
        for (const QJsonObject &result : measure.run(context)) {
            std::printf("%s\n", bench::jsonLine(result).c_str());
            std::fflush(stdout);
            // A result without an "ok" field reads as false, so it also makes the exit code 1.
            allRan = allRan && result.value(QStringLiteral("ok")).toBool();
        }
    }
    return allRan ? 0 : kExitFailed;
}
