// The window's tests under wine: gtest's options first, then what the Linux side set up.
#include "WineSetup.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace wine_e2e {

namespace {

WineSetup g_setup;

bool readSetup(const QStringList &arguments) {
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString &option = arguments[i];
        if (i + 1 >= arguments.size()) {
            std::fprintf(stderr, "%s needs a value\n", qPrintable(option));
            return false;
        }
        const QString &value = arguments[i + 1];
        if (option == u"--port")
            g_setup.port = value;
        else if (option == u"--files")
            g_setup.filesFolder = value;
        else if (option == u"--unit-out")
            g_setup.unitOutput = value;
        else if (option == u"--expect-ports")
            g_setup.expectedPorts = value.split(u',', Qt::SkipEmptyParts);
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return false;
        }
    }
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
    QStringList setup; // from argv: on Windows arguments() reads the whole command line again
    for (int i = 1; i < argc; ++i)
        setup.append(QString::fromLocal8Bit(argv[i]));
    if (!wine_e2e::readSetup(setup))
        return 2;
    return RUN_ALL_TESTS();
}
