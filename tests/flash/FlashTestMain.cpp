#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("firmware-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral("7.82"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
