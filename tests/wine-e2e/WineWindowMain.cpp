// The window's tests under wine: gtest's options first, then what the Linux side set up.
#include "WineSetup.h"

#include <QApplication>
#include <QCommandLineParser>

#include <gtest/gtest.h>

#include <cstdio>

namespace wine_e2e {

namespace {

WineSetup g_setup;

// The options that carry one text each, and where it goes.
struct TextOption {
    const char *name;
    const char *meaning;
    QString WineSetup::*field;
};
const TextOption kTextOptions[] = {
    {"port", "the COM port of the simulated unit", &WineSetup::port},
    {"files", "the folder of the four firmware files", &WineSetup::filesFolder},
    {"unit-out", "the folder the unit writes what it received to", &WineSetup::unitOutput},
};
const char *const kExpectPortsOption = "expect-ports";

bool readSetup(const QStringList &arguments) {
    QCommandLineParser parser;
    for (const TextOption &option : kTextOptions)
        parser.addOption(
            {QLatin1String(option.name), QLatin1String(option.meaning), QStringLiteral("value")});
    parser.addOption({QLatin1String(kExpectPortsOption),
                      QStringLiteral("the COM ports wine names, comma-separated"),
                      QStringLiteral("ports")});
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "unexpected %s\n", qPrintable(parser.positionalArguments().first()));
        return false;
    }
    for (const TextOption &option : kTextOptions)
        g_setup.*option.field = parser.value(QLatin1String(option.name));
    g_setup.expectedPorts =
        parser.value(QLatin1String(kExpectPortsOption)).split(u',', Qt::SkipEmptyParts);
    return true;
}

} // namespace

const WineSetup &wineSetup() {
    return g_setup;
}

} // namespace wine_e2e

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv); // takes its own options out of argv
    QApplication app(argc, argv);
    QStringList arguments; // from argv: on Windows arguments() reads the whole command line again
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!wine_e2e::readSetup(arguments))
        return 2;
    return RUN_ALL_TESTS();
}
