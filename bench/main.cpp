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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef LOADER_BENCH_UNIT_SIM_PATH
#error "LOADER_BENCH_UNIT_SIM_PATH must name the unit-sim program"
#endif
#ifndef LOADER_BENCH_REFERENCE_CLIENT_PATH
#error "LOADER_BENCH_REFERENCE_CLIENT_PATH must name the reference-client program"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Measure {
    const char *name;
    std::vector<QJsonObject> (*run)(const bench::BenchContext &);
};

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

void printUsage(const char *program) {
    std::printf("Usage: %s [--smoke] [--only NAME]... [--baud RATE]... [--unit-out DIR]\n"
                "Prints one JSON object per measurement on standard output. It shows the\n"
                "loader's window: run it under xvfb-run, or with QT_QPA_PLATFORM=offscreen.\n"
                "  --smoke         each measurement in a tiny form (a few seconds in all)\n"
                "  --unit-out DIR  each simulated unit writes its timestamped transcript\n"
                "                  (and the images it received) to a folder below DIR\n"
                "  --baud RATE     measure only at this link rate (230400, 460800 or 921600)\n"
                "                  where a measurement goes through the rates; may be repeated\n"
                "  --only NAME     run only this measurement (may be given more than once):\n",
                program);
    for (const Measure &measure : kMeasures)
        std::printf("                  %s\n", measure.name);
}

bool isMeasure(const std::string &name) {
    for (const Measure &measure : kMeasures) {
        if (name == measure.name)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (app::displayMissing(app::currentDisplayEnvironment(argc, argv))) {
        std::fprintf(stderr, "loader-bench: %s\n", app::kNoDisplayMessage);
        return app::kNoDisplayExitCode;
    }
    QApplication application(argc, argv);
    // The window as the program shows it: its font and the Carbon style.
    app::registerTahomaIfMissing();
    QApplication::setFont(ui::tahomaFont(ui::kWindowFontPx));
    QString styleError;
    if (!app::applyCarbonStyle(application, styleError))
        std::fprintf(stderr, "loader-bench: %s\n", styleError.toLocal8Bit().constData());

    bench::BenchContext context;
    context.unitSimPath = QString::fromUtf8(LOADER_BENCH_UNIT_SIM_PATH);
    context.referenceClientPath = QString::fromUtf8(LOADER_BENCH_REFERENCE_CLIENT_PATH);
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            context.smoke = true;
        } else if (argument == "--unit-out" && i + 1 < argc) {
            context.unitOutputFolder = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == "--baud" && i + 1 < argc) {
            context.onlyBaudRates.push_back(
                static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (argument == "--only" && i + 1 < argc) {
            only.emplace_back(argv[++i]);
            if (!isMeasure(only.back())) {
                std::fprintf(stderr, "loader-bench: no measurement is named \"%s\"\n",
                             only.back().c_str());
                printUsage(argv[0]);
                return kExitUsage;
            }
        } else if (argument == "-h" || argument == "--help") {
            printUsage(argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "loader-bench: unexpected \"%s\"\n", argument.c_str());
            printUsage(argv[0]);
            return kExitUsage;
        }
    }

    std::printf("%s\n", bench::jsonLine(bench::machineInfo()).c_str());
    std::fflush(stdout);
    bool allRan = true;
    for (const Measure &measure : kMeasures) {
        if (!only.empty() && std::find(only.begin(), only.end(), measure.name) == only.end())
            continue;
        for (const QJsonObject &result : measure.run(context)) {
            std::printf("%s\n", bench::jsonLine(result).c_str());
            std::fflush(stdout);
            allRan = allRan && result.value(QStringLiteral("ok")).toBool();
        }
    }
    return allRan ? 0 : kExitFailed;
}
