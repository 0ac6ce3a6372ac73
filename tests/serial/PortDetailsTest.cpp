// The latency timer of a port's FTDI adapter as Linux's driver shows it in sysfs.

#include "serial/PortDetails.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace serial::test {

namespace {

TEST(PortDetails, TheLatencyTimerIsTheSysfsFileOfThePortsTty) {
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    const auto addTty = [&](const QString &tty, const QByteArray &content) {
        ASSERT_TRUE(QDir(sysfs.path()).mkdir(tty));
        QFile file(sysfs.filePath(tty + "/latency_timer"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    addTty("ttyUSB7", "16\n");
    addTty("ttyUSB8", "1\n");
    addTty("ttyUSB9", "garbage\n");
    // A link to the tty, as a udev rule makes.
    ASSERT_TRUE(QFile::link(sysfs.filePath("ttyUSB7"), sysfs.filePath("station-1")));

    const struct {
        QString port;
        std::optional<std::uint32_t> ms;
    } cases[] = {
        {"/dev/ttyUSB7", 16},
        {"/dev/ttyUSB8", 1},
        {"/dev/ttyUSB9", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
        {sysfs.filePath("station-1"), 16},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(latencyTimerInSysfs(sysfs.path(), c.port), c.ms) << c.port.toStdString();
}

} // namespace

} // namespace serial::test
