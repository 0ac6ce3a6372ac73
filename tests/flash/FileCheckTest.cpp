// Firmware files are checked before any port is opened.

#include "flash/FileCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Writes `size` bytes of 'x' to a new or emptied file. ASSERT_TRUE here returns only from this
// helper, so a failed open is recorded while the calling test goes on.
void writeFile(const QString &path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// Each case pairs a path with a fragment its problem text must contain. An empty fragment means
// the file must pass. With a limit of 4096, 4095 bytes pass and 4096 bytes are refused, so the
// limit itself is already too big. An empty file passes: size zero is not a problem.
TEST(FileCheck, TellsWhatIsWrongWithAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fine = dir.filePath("fine.pr");
    writeFile(fine, 1000);
    const QString empty = dir.filePath("empty.pr");
    writeFile(empty, 0);
    const QString atLimit = dir.filePath("limit.pr");
    writeFile(atLimit, 4096);
    const QString belowLimit = dir.filePath("below.pr");
    writeFile(belowLimit, 4095);
#ifndef _WIN32 // on Windows QFile::link makes a shortcut file, which is a file like any other
    // QFile::link makes a symbolic link here. One to a real file passes like that file, and one to
    // a path that does not exist reports no such file, so the check follows links.
    const QString link = dir.filePath("link.pr");
    ASSERT_TRUE(QFile::link(fine, link));
    const QString dangling = dir.filePath("dangling.pr");
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dangling));
#endif

    struct Case {
        QString path;
        const char *problemPart; // empty when the file is fine
    };
    // A folder and /dev/null both exist, yet each gets its own reason rather than no such file.
    const Case cases[] = {
        {fine, ""},
        {empty, ""},
        {belowLimit, ""},
        {atLimit, "4096 bytes"},
        {dir.filePath("missing.pr"), "no such file"},
        {dir.path(), "folder"},
#ifndef _WIN32
        {link, ""},
        {dangling, "no such file"},
        {"/dev/null", "not a regular file"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString problem = flash::firmwareFileProblem(c.path, 4096);
        // Only the first character is looked at: a case with an empty fragment requires the
        // problem text itself to be empty.
        if (*c.problemPart == '\0')
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.problemPart))) << problem.toStdString();
    }
}

// Without a limit argument, firmwareFileProblem uses loader::kFirmwareFileLimitBytes. One byte
// below passes, and a file of exactly that size is refused with its size in the message. resize
// grows the file without writing it, so it can stay sparse; where resize fails, the test is
// skipped rather than failed.
TEST(FileCheck, TheUnitsLimitIsTheLoadersOwn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString below = dir.filePath("below.pr");
    const QString at = dir.filePath("at.pr");
    for (const auto &[path, size] : {std::pair{below, loader::kFirmwareFileLimitBytes - 1},
                                     std::pair{at, loader::kFirmwareFileLimitBytes}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (!file.resize(static_cast<qint64>(size))) // sparse where it can be
            GTEST_SKIP() << "cannot make a sparse file here";
    }
    EXPECT_TRUE(flash::firmwareFileProblem(below).isEmpty());
    EXPECT_TRUE(flash::firmwareFileProblem(at).contains("2147483648 bytes"));
}

#ifndef _WIN32
// A named pipe exists but is not a regular file, and it gets the same reason as /dev/null.
TEST(FileCheck, AFifoIsNoFirmware) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.pr");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(flash::firmwareFileProblem(fifo).contains("not a regular file"));
}

// Mode 0 clears every permission bit, so the owner cannot read the file. Root is not bound by
// those bits, so under effective uid 0 the file would read and the test is skipped.
TEST(FileCheck, AnUnreadableFileIsNamed) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked.pr");
    writeFile(locked, 10);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    EXPECT_TRUE(flash::firmwareFileProblem(locked).contains("cannot be read"));
}
#endif

// Slot 0 is fine and slot 1 is empty, so only two problems come back, in slot order. Each starts
// with the slot's option name and the path, then ": ". Slot 2 is named --firmware-rs and slot 3
// --firmware-bk.
TEST(FileCheck, ProblemsNameTheOptionAndPassOverFilesNotGiven) {
    QTemporaryDir dir;
    const QString fine = dir.filePath("fine.pr");
    writeFile(fine, 10);
    flash::FlashOptions options;
    options.files[0] = fine;
    options.files[2] = dir.filePath("missing.rs");
    options.files[3] = dir.path();
    const QStringList problems = flash::firmwareFileProblems(options);
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems[0].startsWith("--firmware-rs " + dir.filePath("missing.rs") + ": "));
    EXPECT_TRUE(problems[1].startsWith("--firmware-bk " + dir.path() + ": "));
}

} // namespace
