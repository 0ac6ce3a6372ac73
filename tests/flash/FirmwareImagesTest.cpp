// Firmware files are read once, before any port is opened; what cannot be read is named with
// its option and why.

#include "flash/FirmwareImages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// A failed open ends only this helper; the test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A folder of its own for each test's files, and the options that name them.
class FirmwareImages : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Reads every file named in options and appends what is wrong to problems. The tests expect a
    // null result whenever a problem is found.
    std::shared_ptr<const flash::FirmwareImages> read() {
        return flash::FirmwareImages::read(options, problems);
    }

    QTemporaryDir dir;
    flash::FlashOptions options;
    QStringList problems;
};

// One message is listed per bad file, in slot order, so the FIFO in slot 1 comes before slot 2. No
// images come back at all, even though slot 0 is fine. Where the FIFO is not made, slot 1 stays
// empty and is passed over.
TEST_F(FirmwareImages, ProblemsNameTheOptionThePathAndWhyAndPassOverFilesNotGiven) {
    const QString fine = dir.filePath("fine.pr");
    writeFile(fine, "fine");
    options.files[0] = fine;
    options.files[2] = dir.filePath("missing.rs");
    options.files[3] = dir.path();
    QStringList expected{"--firmware-rs " + dir.filePath("missing.rs") + ": no such file",
                         "--firmware-bk " + dir.path() + ": a folder, not a file"};
#ifndef _WIN32
    const QString fifo = dir.filePath("fifo.pr");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    options.files[1] = fifo;
    expected.insert(0, "--firmware-pr " + fifo + ": not a regular file");
#endif

    EXPECT_EQ(read(), nullptr);
    EXPECT_EQ(problems, expected);
}

// The refusal gives both the file's size and the limit, and slot 0 is named --os-pr.
TEST_F(FirmwareImages, TheUnitsLimitIsTheLoadersOwn) {
    const QString at = dir.filePath("at.pr");
    QFile file(at);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    if (!file.resize(static_cast<qint64>(loader::kFirmwareFileLimitBytes))) // sparse where it can
        GTEST_SKIP() << "cannot make a sparse file here";
    options.files[0] = at;
    EXPECT_EQ(read(), nullptr);
    EXPECT_EQ(problems, QStringList{"--os-pr " + at +
                                    ": 2147483648 bytes, the unit takes less than 2147483648"});
}

// A read image keeps its file name without the folder and the lowercase hex SHA-256 of its bytes.
// ImageFileSource then serves the held bytes by kind, whatever path it is asked for. A kind whose
// slot had no file reports NoSuchFile.
TEST_F(FirmwareImages, GivenFilesAreHeldByKindWithTheirDigest) {
    const QString rs = dir.filePath("firmware.rs");
    writeFile(rs, "rs image");
    options.files[2] = rs;
    const auto images = read();
    ASSERT_NE(images, nullptr) << problems.join('\n').toStdString();
    const auto &image = images->images()[2];
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name, "firmware.rs");
    EXPECT_EQ(
        image->sha256,
        QCryptographicHash::hash("rs image", QCryptographicHash::Sha256).toHex().toStdString());

    flash::ImageFileSource source(images);
    const auto &rsKind = loader::kFirmwareKinds[2];
    EXPECT_EQ(source.load(rsKind, "any path").bytes,
              (std::vector<std::uint8_t>{'r', 's', ' ', 'i', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(source.load(loader::kFirmwareKinds[0], "").failure, loader::FileOutcome::NoSuchFile);
}

} // namespace
