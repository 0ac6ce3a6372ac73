// firmware-flash as a program, against simulated units on pseudo-terminals: several units
// at once, faults on one unit that leave the others alone, files started again after a wrong
// checksum, the silence limit, a bad file, SIGTERM, the JSON lines, and a station flashing
// unit after unit with its log.

#include "../../e2e/FlashedImages.h"

#include "unit-sim/SimulatedUnit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using e2e::Bytes;

// Command bytes in flashing order: os.pr, firmware.pr, firmware.rs, firmware.bk.
constexpr std::array<std::uint8_t, 4> kCommands{0xA4, 0xA5, 0xA6, 0xA7};
// Each array is indexed like kCommands, so index f gives a file's command byte, its command-line
// option and its name; allFilesArguments, expectAllImagesExact and expectLogLine all depend on
// that shared order.
const char *const kFileOptions[] = {"--os-pr", "--firmware-pr", "--firmware-rs", "--firmware-bk"};
const char *const kFileNames[] = {"os.pr", "firmware.pr", "firmware.rs", "firmware.bk"};
// An upper bound for waits that end quickly when things go right; it is reached only when an
// expected event never happens, so a broken run fails the test instead of hanging it.
constexpr auto kSafetyNet = 60s; // only for events that must come

// The defaults, -1 and false, stay only if finish never reads the process state.
struct FlashResult {
    int exitCode = -1;
    bool normalExit = false;
    QString out;
    QString err;
};

// Each test gets a fresh temporary folder holding the four files, then adds simulated units; the
// order of m_units is the order of the --port options, and the JSON test relies on that when it
// maps the program's unit number u to m_units[u - 1].
class FlashE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder holds the files and the station link, so nothing can run without it; the
        // ASSERT ends the test here.
        ASSERT_TRUE(m_dir.isValid());
        // Sizes that end in a short block, so the block buffer's carry-over shows.
        const std::size_t sizes[] = {256 * 21 + 100, 256 * 9 + 1, 256 * 4, 256 * 13 + 255};
        // firmware.pr is 256 * 9 + 1 = 2305 bytes, which the wrong-checksum test finds again in
        // its message; os.pr is 21 full blocks and a 100-byte one, and firmware.rs, at 1024 bytes,
        // is exactly four blocks.
        for (std::size_t f = 0; f < 4; ++f) {
            Bytes bytes(sizes[f]);
            // The value depends on the offset, on the block index (i >> 8) and on f, so the bytes
            // vary within a block, from block to block and from file to file.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * (f + 5) + (i >> 8) + f * 31);
            const QString path = m_dir.filePath(kFileNames[f]);
            // The temporary ofstream is flushed and closed at the end of this statement, so the
            // file is complete on disk before any flash starts.
            std::ofstream(path.toStdString(), std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            // m_files keeps each file's bytes in the same order as m_paths, for the expected
            // images, sizes and SHA-256 digests.
            m_files.push_back(std::move(bytes));
            m_paths << path;
        }
    }

    // announceDelay is always set to 20 ms, whatever the caller passed. EXPECT is used because
    // gtest's ASSERT cannot appear in a function that returns a value, so a unit that failed to
    // start is still returned and kept.
    unitsim::SimulatedUnit &addUnit(unitsim::UnitOptions options = {}) {
        options.announceDelay = 20ms;
        m_units.push_back(std::make_unique<unitsim::SimulatedUnit>(std::move(options)));
        std::string error;
        EXPECT_TRUE(m_units.back()->start(error)) << error;
        return *m_units.back();
    }

    // Gives all four files in flashing order, each option followed by its path.
    QStringList allFilesArguments() const {
        QStringList arguments;
        for (int f = 0; f < 4; ++f)
            arguments << kFileOptions[f] << m_paths[f];
        return arguments;
    }

    // Gives one --port per added unit, in the order the units were added.
    QStringList portArguments() const {
        QStringList arguments;
        for (const auto &unit : m_units)
            arguments << "--port" << QString::fromStdString(unit->portPath());
        return arguments;
    }

    // The ASSERT in this void helper returns only from the helper, so a caller that must stop has
    // to check for a fatal failure itself.
    static void startFlash(QProcess &process, const QStringList &arguments) {
        process.start(QStringLiteral(FIRMWARE_FLASH_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // Output is read only after the process has ended, so stdout and stderr hold everything it
    // wrote. The 90 s wait is longer than kSafetyNet, which gives the program's own silence limits
    // time to act first.
    static FlashResult finish(QProcess &process) {
        FlashResult result;
        EXPECT_TRUE(process.waitForFinished(90000)) << "firmware-flash did not end";
        result.normalExit = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // For tests that need not act on the units while the program runs.
    FlashResult runFlash(const QStringList &arguments) {
        QProcess process;
        startFlash(process, arguments);
        return finish(process);
    }

    // What each file's image must be on a unit that took all four files.
    std::vector<Bytes> expectedImages() const { return e2e::flashedImages(m_files); }

    // Use this only for units that received all four files; for a partial run, compare single
    // images, as the tests below do.
    void expectAllImagesExact(const unitsim::SimulatedUnit &unit) const {
        const auto expected = expectedImages();
        for (std::size_t f = 0; f < 4; ++f)
            EXPECT_EQ(unit.image(kCommands[f]), expected[f]) << kFileNames[f];
    }

    // A unit at a station's port, which stays at the same path when the unit travels with
    // its adapter and the next one comes with another.
    unitsim::SimulatedUnit &addStationUnit(unitsim::UnitOptions options = {}) {
        // The caller's linkPath is replaced, so every station unit shows up at the same path
        // inside the temporary folder.
        options.linkPath = stationPort().toStdString();
        return addUnit(std::move(options));
    }
    QString stationPort() const { return m_dir.filePath("station-port"); }

    // The log's lines as JSON objects.
    std::vector<QJsonObject> logLines(const QString &path) const {
        // The trailing newline leaves an empty last piece after the split, and the empty check
        // skips it; every other line must parse on its own.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        std::vector<QJsonObject> lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            // A line that fails to parse still adds an empty object, so the caller's count stays
            // right, and the EXPECT below names the bad line.
            lines.push_back(QJsonDocument::fromJson(line, &error).object());
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        }
        return lines;
    }

    // One unit's log line: who, when, how, and every file with its digest.
    void expectLogLine(const QJsonObject &line, int sequence, const char *result,
                       const char *fileResult) const {
        // Failures below are labelled with the sequence number, because both log lines are checked
        // by the same code.
        SCOPED_TRACE("log line of unit " + std::to_string(sequence));
        EXPECT_EQ(line["port"].toString(), stationPort());
        EXPECT_EQ(line["station"].toInt(), 1);
        EXPECT_EQ(line["sequence"].toInt(), sequence);
        EXPECT_EQ(line["result"].toString(), result);
        // The time must parse as ISO 8601 with milliseconds and carry UTC as its time spec.
        const QDateTime time = QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid() && time.timeSpec() == Qt::UTC)
            << line["time"].toString().toStdString();
        // The default of -1 makes a missing or non-numeric "seconds" fail the check instead of
        // reading as 0.
        EXPECT_GE(line["seconds"].toDouble(-1), 0.0);
        // An id that does not parse as a UUID gives a null QUuid.
        EXPECT_FALSE(QUuid::fromString(line["id"].toString()).isNull()) << "no id";
        EXPECT_EQ(line["host"].toString(), QSysInfo::machineHostName());
        const QJsonArray files = line["files"].toArray();
        // This stops the helper before files[f] could index past the array.
        ASSERT_EQ(files.size(), 4);
        for (int f = 0; f < 4; ++f) {
            const QJsonObject file = files[f].toObject();
            const auto &bytes = m_files[static_cast<std::size_t>(f)];
            // QByteArray::toHex gives lowercase hex, so the logged digest must use that form.
            const QByteArray digest =
                QCryptographicHash::hash(QByteArrayView(bytes.data(), bytes.size()),
                                         QCryptographicHash::Sha256)
                    .toHex();
            EXPECT_EQ(file["name"].toString(), kFileNames[f]);
            EXPECT_EQ(file["path"].toString(), m_paths[f]);
            EXPECT_EQ(file["size"].toInteger(), static_cast<qint64>(bytes.size()));
            EXPECT_EQ(file["sha256"].toString(), QString::fromLatin1(digest));
            if (f == 0) { // the later files of an interrupted unit may not have been sent
                EXPECT_EQ(file["result"].toString(), fileResult);
            }
        }
    }

    // The port was closed as often as it was opened.
    static void expectPortClosed(const unitsim::SimulatedUnit &unit) {
        // Equal counts also hold when the port was never opened; the tests that need an opening
        // check it separately.
        EXPECT_TRUE(unit.waitUntil(
            [](const unitsim::Observations &seen) { return seen.closings == seen.openings; },
            kSafetyNet))
            << "the port was left open";
    }

    // Members are destroyed in reverse order, so the units in m_units go before the temporary
    // folder that holds the station link is removed.
    QTemporaryDir m_dir;
    // Also the source of the expected images and of the sizes and digests in the log.
    std::vector<Bytes> m_files; // in flashing order
    QStringList m_paths;
    std::vector<std::unique_ptr<unitsim::SimulatedUnit>> m_units;
};

// Four units flash in one run with --reboot; each must get every image byte-exact, see the
// commands in order, receive one reboot request and have its port closed.
TEST_F(FlashE2e, FourUnitsAtOnceGetEveryImageByteExact) {
    for (int u = 0; u < 4; ++u)
        addUnit();
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--reboot");
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    for (const auto &unit : m_units) {
        SCOPED_TRACE(unit->portPath());
        expectAllImagesExact(*unit);
        const unitsim::Observations seen = unit->observations();
        EXPECT_EQ(seen.fileStarts, std::vector<std::uint8_t>(kCommands.begin(), kCommands.end()));
        EXPECT_EQ(seen.rebootRequests, 1);
        EXPECT_TRUE(seen.bootReply.correct);
        ASSERT_TRUE(seen.lineSettings.has_value());
        EXPECT_TRUE(unitsim::isLoaderLine(*seen.lineSettings));
        // No --link is given, so the line is expected at 460800 baud; compare 230400 for --link
        // wifi below.
        EXPECT_EQ(seen.lineSettings->baudRate, 460800u);
        EXPECT_TRUE(seen.failure.empty()) << seen.failure;
        expectPortClosed(*unit);
        // A healthy unit gets exactly one summary line, "<port>: done".
        EXPECT_TRUE(result.out.contains(QString::fromStdString(unit->portPath()) + ": done\n"));
    }
    // The reminder about boot mode goes to stderr, not stdout.
    EXPECT_TRUE(result.err.contains("restart each unit into its boot mode"));
}

// With one file option and no --reboot, only that file is sent and no reboot is requested.
TEST_F(FlashE2e, OnlyTheGivenFilesAreSentAtTheLinkTypesRate) {
    addUnit();
    const FlashResult result = runFlash(portArguments() << "--link"
                                                        << "wifi"
                                                        << "--firmware-rs" << m_paths[2]);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const unitsim::Observations seen = m_units[0]->observations();
    EXPECT_EQ(seen.fileStarts, std::vector<std::uint8_t>{0xA6});
    EXPECT_EQ(seen.rebootRequests, 0);
    EXPECT_EQ(seen.lineSettings->baudRate, 230400u);
    // The block buffer starts zeroed: the short last block carries zeros.
    EXPECT_EQ(m_units[0]->image(0xA6), e2e::flashedImages({m_files[2]})[0]);
}

// The fault comes at every attempt: the file fails after its retries, on that unit only.
TEST_F(FlashE2e, AWrongChecksumFailsThatFileOnThatUnitOnly) {
    // The faulty unit sits between two healthy ones, so the test shows that a fault affects
    // neither its neighbour before nor its neighbour after.
    addUnit();
    unitsim::UnitOptions faulty;
    // With block 3 selected, the block ends at byte 3 * 256 = 768, which is the figure in the
    // failure message below.
    faulty.faults.wrongChecksum = unitsim::BlockSelector{0xA5, 3};
    addUnit(faulty);
    addUnit();
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--reboot");
    // A single failed file on a single unit makes the exit code 1.
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();

    expectAllImagesExact(*m_units[0]);
    expectAllImagesExact(*m_units[2]);
    const auto &bad = *m_units[1];
    const auto expected = expectedImages();
    // Each attempt stopped after the block acknowledged wrongly; after the default two
    // retries the next files followed.
    EXPECT_EQ(bad.observations().blockCount(0xA5), 3);
    EXPECT_EQ(bad.image(0xA4), expected[0]);
    EXPECT_EQ(bad.image(0xA7), expected[3]);
    // firmware.pr starts three times, once plus two retries, and then firmware.rs and firmware.bk
    // still follow, so a failed file does not stop the files after it.
    EXPECT_EQ(bad.observations().fileStarts,
              (std::vector<std::uint8_t>{0xA4, 0xA5, 0xA5, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(bad.observations().rebootRequests, 0)
        << "a unit with a failed file stays in boot mode";
    // The healthy unit is still told to reboot in the same run.
    EXPECT_EQ(m_units[0]->observations().rebootRequests, 1);
    for (const auto &unit : m_units)
        expectPortClosed(*unit);

    const QString badPort = QString::fromStdString(bad.portPath());
    EXPECT_TRUE(result.out.contains(badPort + ": firmware.pr starts again, attempt 3: "))
        << result.out.toStdString();
    // 2305 is the firmware.pr size from SetUp, 256 * 9 + 1.
    EXPECT_TRUE(result.out.contains(badPort + ": firmware.pr failed after 768 of 2305 bytes, "
                                              "attempt 3: the block ending at byte 768"))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(badPort + ": failed: 1 of 4 files failed"));
}

// Only the first attempt gets the wrong checksum, so the single retry writes the file and the run
// exits with 0.
TEST_F(FlashE2e, AWrongChecksumOnTheFirstAttemptOnlyIsWrittenOnTheSecond) {
    unitsim::UnitOptions faulty;
    faulty.faults.wrongChecksum = unitsim::BlockSelector{0xA5, 3};
    faulty.faults.wrongChecksumAttempts = 1;
    const auto &unit = addUnit(faulty);
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--reboot"
                                                                              << "--json");
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    expectAllImagesExact(unit);
    // firmware.pr starts twice: the failed attempt and the retry that succeeds.
    EXPECT_EQ(unit.observations().fileStarts,
              (std::vector<std::uint8_t>{0xA4, 0xA5, 0xA5, 0xA6, 0xA7}));
    EXPECT_EQ(unit.observations().rebootRequests, 1);

    // Only the lines about firmware.pr are kept, in output order; four are expected, with the
    // retry at index 1 and the final write at index 3, both reporting 2 attempts.
    std::vector<QJsonObject> aboutFirmwarePr;
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        // A line that is not a JSON object yields an empty object with no "file" key, so it is
        // skipped here rather than failing.
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object["file"].toString() == "firmware.pr")
            aboutFirmwarePr.push_back(object);
    }
    ASSERT_EQ(aboutFirmwarePr.size(), 4u) << result.out.toStdString();
    EXPECT_EQ(aboutFirmwarePr[1]["event"].toString(), "file-retry");
    EXPECT_EQ(aboutFirmwarePr[1]["attempts"].toInt(), 2);
    EXPECT_TRUE(aboutFirmwarePr[1]["reason"].toString().contains("checksum"));
    EXPECT_EQ(aboutFirmwarePr[3]["event"].toString(), "file-written");
    EXPECT_EQ(aboutFirmwarePr[3]["attempts"].toInt(), 2);
}

// The middle unit disappears at the fifth block of os.pr; the units on either side still end
// byte-exact, and the lost one reports "the port was lost".
TEST_F(FlashE2e, AUnitThatVanishesMidFileFailsAlone) {
    addUnit();
    unitsim::UnitOptions vanishing;
    vanishing.faults.vanishAfter = unitsim::BlockSelector{0xA4, 5};
    auto &lost = addUnit(vanishing);
    const std::string lostPort = lost.portPath();
    addUnit();
    const FlashResult result = runFlash(portArguments() + allFilesArguments());
    EXPECT_EQ(result.exitCode, 1);
    expectAllImagesExact(*m_units[0]);
    expectAllImagesExact(*m_units[2]);
    EXPECT_TRUE(
        result.out.contains(QString::fromStdString(lostPort) + ": failed: the port was lost"))
        << result.out.toStdString();
}

// In Manual mode this unit is never told to announce, so the --wait 3 silence limit is what ends
// it; it never gets a boot reply.
TEST_F(FlashE2e, AUnitThatNeverAnnouncesFailsAfterTheWait) {
    addUnit();
    unitsim::UnitOptions silent;
    silent.announceMode = unitsim::AnnounceMode::Manual;
    auto &mute = addUnit(silent);
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--wait"
                                                                              << "3");
    EXPECT_EQ(result.exitCode, 1);
    expectAllImagesExact(*m_units[0]);
    EXPECT_TRUE(result.out.contains(QString::fromStdString(mute.portPath()) +
                                    ": failed: no boot announcement within 3 s"))
        << result.out.toStdString();
    EXPECT_EQ(mute.observations().bootReplies, 0);
    expectPortClosed(mute);
}

// Block 2 of firmware.pr goes unacknowledged, so the last acknowledged byte in the message is 256,
// the end of block 1; the 3 s comes from --wait.
TEST_F(FlashE2e, AUnitThatStopsAcknowledgingFailsAfterTheWait) {
    addUnit();
    unitsim::UnitOptions stalling;
    stalling.faults.noAckAfter = unitsim::BlockSelector{0xA5, 2};
    auto &stalled = addUnit(stalling);
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--wait"
                                                                              << "3"
                                                                              << "--reboot");
    EXPECT_EQ(result.exitCode, 1);
    expectAllImagesExact(*m_units[0]);
    EXPECT_EQ(m_units[0]->observations().rebootRequests, 1);
    EXPECT_TRUE(result.out.contains(
        QString::fromStdString(stalled.portPath()) +
        ": failed: no acknowledgement of firmware.pr after byte 256 within 3 s"))
        << result.out.toStdString();
    // Because the stalled unit failed, it gets no reboot request even with --reboot.
    EXPECT_EQ(stalled.observations().rebootRequests, 0);
    expectPortClosed(stalled);
}

// An absent path sits beside a real unit; only os.pr is given, and the real unit must still
// receive it while the absent port fails after 3 s.
TEST_F(FlashE2e, APortThatNeverAppearsFailsAfterTheWait) {
    addUnit();
    const QString absent = m_dir.filePath("no-such-port");
    const FlashResult result =
        runFlash(portArguments() << "--port" << absent << "--os-pr" << m_paths[0] << "--wait"
                                 << "3");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(m_units[0]->image(0xA4), expectedImages()[0]);
    EXPECT_TRUE(result.out.contains(absent + ": failed: the port did not open within 3 s"))
        << result.out.toStdString();
}

TEST_F(FlashE2e, ABadFileStopsEverythingBeforeAnyPortOpens) {
    addUnit();
    addUnit();
    const QString missing = m_dir.filePath("missing.bk");
    const FlashResult result =
        runFlash(portArguments() << "--os-pr" << m_paths[0] << "--firmware-bk" << missing);
    // Exit code 2 stands for a refusal before flashing starts, unlike the 1 given for a failed
    // unit.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("--firmware-bk " + missing + ": no such file"))
        << result.err.toStdString();
    // Nothing on stdout: not even a connection line was written.
    EXPECT_TRUE(result.out.isEmpty());
    // The program has ended: whatever it would have done to a unit is done.
    for (const auto &unit : m_units) {
        const unitsim::Observations seen = unit->observations();
        EXPECT_EQ(seen.openings, 0);
        EXPECT_EQ(seen.bootReplies, 0);
        EXPECT_TRUE(seen.fileStarts.empty());
    }
}

// A link and its target are one line: given as two units, both would open it.
TEST_F(FlashE2e, OneDeviceUnderTwoNamesIsRefusedBeforeAnyPortOpens) {
    // The unit's port is a symbolic link to its pseudo-terminal, so the link and its target name
    // the same device.
    const unitsim::SimulatedUnit &unit = addStationUnit();
    const QString link = stationPort();
    const QString target = QFileInfo(link).symLinkTarget();
    ASSERT_FALSE(target.isEmpty()) << "the unit's port is a link to its pseudo-terminal";
    const FlashResult result =
        runFlash(QStringList{"--port", link, "--port", target} << allFilesArguments());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(
        result.err.contains("The ports " + link + " and " + target + " are the same device."))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(unit.observations().openings, 0);
}

// Two units in Manual mode never announce, so the program is still waiting on them when SIGTERM
// comes, while the third can flash normally.
TEST_F(FlashE2e, SigtermClosesEveryPortAndGives130) {
    unitsim::UnitOptions waiting;
    waiting.announceMode = unitsim::AnnounceMode::Manual;
    addUnit(waiting);
    addUnit(waiting);
    addUnit(); // this one is flashing or done when the signal comes
    QProcess process;
    startFlash(process, portArguments() + allFilesArguments());
    // Every port must be open first, so the signal reaches a program that holds all three.
    for (const auto &unit : m_units)
        ASSERT_TRUE(unit->waitForOpenings(1, kSafetyNet));
    // On Unix, QProcess::terminate sends SIGTERM.
    process.terminate();
    const FlashResult result = finish(process);
    // A normal exit with code 130 shows the program caught the signal and closed down itself,
    // rather than being killed by it.
    ASSERT_TRUE(result.normalExit) << "ended by the signal instead of handling it";
    EXPECT_EQ(result.exitCode, 130);
    for (int u = 0; u < 2; ++u) {
        expectPortClosed(*m_units[u]);
        EXPECT_TRUE(result.out.contains(QString::fromStdString(m_units[u]->portPath()) +
                                        ": failed: interrupted"))
            << result.out.toStdString();
    }
    expectPortClosed(*m_units[2]);
    // One summary line per unit.
    int summaries = 0;
    // || binds tighter than ?:, so a line counts once if it is either a done or a failed summary.
    for (const QString &line : result.out.split('\n'))
        summaries += line.endsWith(": done") || line.contains(": failed: ") ? 1 : 0;
    EXPECT_EQ(summaries, 3) << result.out.toStdString();
}

TEST_F(FlashE2e, JsonLinesTellTheSameStoryAsTheImages) {
    addUnit();
    unitsim::UnitOptions faulty;
    // Block 2 of firmware.rs gets the wrong checksum; with --retries 0 each file starts exactly
    // once, as the next check confirms.
    faulty.faults.wrongChecksum = unitsim::BlockSelector{0xA6, 2};
    addUnit(faulty);
    // Without retries a wrong checksum fails the file at once.
    const FlashResult result = runFlash(portArguments() + allFilesArguments() << "--json"
                                                                              << "--reboot"
                                                                              << "--retries"
                                                                              << "0");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(m_units[1]->observations().fileStarts,
              std::vector<std::uint8_t>(kCommands.begin(), kCommands.end()));

    // unit -> file -> event ("file-written"/"file-failed") with its bytes
    std::map<int, std::map<std::string, std::pair<std::string, qint64>>> files;
    std::map<int, std::vector<std::string>> events;
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const int unit = object["unit"].toInt();
        const std::string event = object["event"].toString().toStdString();
        // Unit numbers are 1-based in --port order, which is why unit - 1 indexes m_units.
        ASSERT_TRUE(unit == 1 || unit == 2) << line.toStdString();
        EXPECT_EQ(object["port"].toString().toStdString(),
                  m_units[static_cast<std::size_t>(unit - 1)]->portPath());
        events[unit].push_back(event);
        if (event == "file-written" || event == "file-failed")
            files[unit][object["file"].toString().toStdString()] = {event,
                                                                    object["bytes"].toInteger()};
        if (event == "file-failed" || event == "failed") {
            EXPECT_FALSE(object["reason"].toString().isEmpty());
        }
    }
    // The full sequence of events for a healthy unit flashing all four files with --reboot: 12
    // events.
    const std::vector<std::string> good{"connected",    "boot-mode",    "file-started",
                                        "file-written", "file-started", "file-written",
                                        "file-started", "file-written", "file-started",
                                        "file-written", "rebooted",     "done"};
    EXPECT_EQ(events[1], good);
    // Only the faulty unit's last event is checked, because the events before it depend on where
    // the fault struck.
    EXPECT_EQ(events[2].back(), "failed");

    const auto expected = expectedImages();
    for (int u = 1; u <= 2; ++u) {
        const auto &unit = *m_units[static_cast<std::size_t>(u - 1)];
        for (std::size_t f = 0; f < 4; ++f) {
            SCOPED_TRACE(std::string(kFileNames[f]) + " on unit " + std::to_string(u));
            // operator[] inserts an empty entry when no file event was seen, and an empty event
            // can never equal "file-written", so the image must then differ.
            const auto &[event, bytes] = files[u][kFileNames[f]];
            const bool exact = unit.image(kCommands[f]) == expected[f];
            EXPECT_EQ(event == "file-written", exact);
            if (exact) {
                EXPECT_EQ(bytes, static_cast<qint64>(m_files[f].size()));
            } else {
                EXPECT_EQ(event, "file-failed");
                // A failed file reports as many bytes as the unit counted blocks for it, at 256
                // bytes each.
                EXPECT_EQ(bytes, 256 * unit.observations().blockCount(kCommands[f]));
            }
        }
    }
}

// A station flashes two units in turn on one port: the same adapter with the next unit
// wired to it, or an adapter that travels with each unit, so that the port goes away and
// comes back with the next unit. Both units get every image byte-exact, and the log gets a
// line for each.
TEST_F(FlashE2e, AStationFlashesUnitAfterUnit) {
    // Both station setups run in one test; clearing m_units destroys the previous pass's units
    // before the same link path is used again.
    for (const bool travels : {false, true}) {
        SCOPED_TRACE(travels ? "the adapter travels with each unit" : "the adapter stays");
        m_units.clear();
        // Each pass writes its own log, so exactly two lines are expected per pass.
        const QString log = m_dir.filePath(travels ? "travels.jsonl" : "stays.jsonl");
        unitsim::UnitOptions first;
        // A unit that stays announces again when the station opens the port for the next unit;
        // one that travels announces once, and the next unit brings the next announcement.
        first.announceEachOpening = !travels;
        auto &unit = addStationUnit(first);
        QProcess process;
        // With --count 2 the station ends after two units, which lets finish return without a
        // signal.
        startFlash(process, QStringList{"--station", "--count", "2", "--port", stationPort(),
                                        "--reboot", "--log", log} +
                                allFilesArguments());
        if (travels) {
            // The station is listening for the next unit when the adapter is pulled.
            ASSERT_TRUE(unit.waitForOpenings(2, kSafetyNet));
            ASSERT_TRUE(unit.waitForReboot(kSafetyNet));
            unit.vanish();
            addStationUnit();
        }
        const FlashResult result = finish(process);
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();

        // The staying unit is flashed as both #1 and #2, so it sees the four commands twice; each
        // travelling unit sees them once.
        const std::vector<std::uint8_t> oneUnit(kCommands.begin(), kCommands.end());
        std::vector<std::uint8_t> twoUnits = oneUnit;
        twoUnits.insert(twoUnits.end(), oneUnit.begin(), oneUnit.end());
        for (const auto &each : m_units) {
            // The last reboot request was written just before the port closed: the unit may
            // read it after the program has ended.
            const int reboots = travels ? 1 : 2;
            EXPECT_TRUE(each->waitUntil(
                [&](const unitsim::Observations &seen) { return seen.rebootRequests >= reboots; },
                kSafetyNet));
            const unitsim::Observations seen = each->observations();
            EXPECT_EQ(seen.fileStarts, travels ? oneUnit : twoUnits);
            EXPECT_EQ(seen.rebootRequests, reboots);
            expectAllImagesExact(*each);
        }
        // Only the last unit is checked here; in the travelling pass the first unit is gone.
        expectPortClosed(*m_units.back());
        // Station summary lines carry the unit's sequence number after the port path.
        for (const char *line : {" #1: done\n", " #2: done\n"})
            EXPECT_TRUE(result.out.contains(stationPort() + line)) << result.out.toStdString();

        const auto lines = logLines(log);
        ASSERT_EQ(lines.size(), 2u);
        expectLogLine(lines[0], 1, "done", "written");
        expectLogLine(lines[1], 2, "done", "written");
        // Each unit's line gets its own id, even when the unit at the port is the same device.
        EXPECT_NE(lines[0]["id"], lines[1]["id"]);
    }
}

// A directory and a path inside a missing folder both fail to open as a log; the run must exit
// with 2 before the unit's port is ever opened.
TEST_F(FlashE2e, ALogThatCannotBeOpenedStopsEverythingBeforeAnyPortOpens) {
    addUnit();
    const QString folder = m_dir.filePath("a-folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &log : {folder, m_dir.filePath("no-such-folder/units.jsonl")}) {
        SCOPED_TRACE(log.toStdString());
        const FlashResult result =
            runFlash(portArguments() + allFilesArguments() << "--station"
                                                           << "--log" << log);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains("--log " + log + ": ")) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_EQ(m_units[0]->observations().openings, 0);
    }
}

// Bytes that are no announcement (here a stray byte in front of it, every time) leave a
// connection deaf to any later one: after the longest silence the station opens the port
// afresh instead of hanging, and counts no unit.
TEST_F(FlashE2e, AStationListensAfreshAfterBytesThatAreNoAnnouncement) {
    unitsim::UnitOptions garbled;
    garbled.announcement = {0x00, 0x07, 0x82, 0x55, 0x00};
    auto &unit = addUnit(garbled);
    const QString log = m_dir.filePath("units.jsonl");
    QProcess process;
    // A 0.5 s limit makes the station give up on the garbled connection and open the port again
    // quickly.
    startFlash(process, portArguments() << "--station"
                                        << "--wait"
                                        << "0.5"
                                        << "--log" << log << "--os-pr" << m_paths[0]);
    // Three openings show that the station reopened the port at least twice rather than hanging on
    // the first connection.
    ASSERT_TRUE(unit.waitForOpenings(3, kSafetyNet));
    process.terminate();
    const FlashResult result = finish(process);
    EXPECT_EQ(result.exitCode, 130);
    expectPortClosed(unit);
    // The announcement was never recognised, so no boot reply was sent and neither the output nor
    // the log counts a unit.
    EXPECT_EQ(unit.observations().bootReplies, 0);
    EXPECT_FALSE(result.out.contains(": done") || result.out.contains(": failed"))
        << result.out.toStdString();
    EXPECT_TRUE(logLines(log).empty());
}

// The disk takes no more (here: the file size limit): the run stops at once rather than flash
// units nobody records, and the lines written before stay whole.
TEST_F(FlashE2e, ALogLineThatCannotBeWrittenStopsTheRun) {
    auto &unit = addUnit(); // announces anew at each opening: unit after unit
    const QString log = m_dir.filePath("units.jsonl");
    // 1024 bytes holds a few log lines for a run with one file, so the limit is reached after some
    // units have been logged.
    constexpr rlim_t kLogLimitBytes = 1024; // a few lines of one file each
    QProcess process;
    // The modifier runs in the child before firmware-flash starts, so the limit and the ignored
    // signal apply only to that program, not to the test.
    process.setChildProcessModifier([] {
        const rlimit limit{kLogLimitBytes, kLogLimitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the program
    });
    startFlash(process, portArguments() << "--station"
                                        << "--os-pr" << m_paths[0] << "--log" << log);
    const FlashResult result = finish(process);
    // Exit code 1, not 2: the log opened, and writing failed only during the run.
    EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains("--log " + log + ": a unit's line could not be written"))
        << result.err.toStdString();
    expectPortClosed(unit);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Ending with a newline and staying within the limit means the file holds only whole lines and
    // no partial one.
    EXPECT_TRUE(written.endsWith('\n'));
    EXPECT_LE(written.size(), static_cast<qsizetype>(kLogLimitBytes));
    const QList<QByteArray> lines = written.trimmed().split('\n');
    ASSERT_GE(lines.size(), 1);
    // Sequences must run 1, 2, and so on without gaps, each a completed unit.
    for (int l = 0; l < lines.size(); ++l) {
        QJsonParseError error{};
        const QJsonObject line = QJsonDocument::fromJson(lines[l], &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError)
            << "a torn line: " << lines[l].toStdString();
        EXPECT_EQ(line["sequence"].toInt(), l + 1);
        EXPECT_EQ(line["result"].toString(), "done");
    }
}

// Ctrl-C in the middle of the second unit: that unit is interrupted and logged so, the first
// unit's line stays whole, and the port is closed.
TEST_F(FlashE2e, SigtermInTheMiddleOfAStationsSecondUnit) {
    unitsim::UnitOptions first;
    // This unit announces only once, so after the second opening the station is waiting for a new
    // unit.
    first.announceEachOpening = false;
    auto &unit = addStationUnit(first);
    const QString log = m_dir.filePath("units.jsonl");
    QProcess process;
    startFlash(process, QStringList{"--station", "--port", stationPort(), "--log", log} +
                            allFilesArguments());
    ASSERT_TRUE(unit.waitForOpenings(2, kSafetyNet));
    // The first unit disappears, and a stalling unit takes its place at the same link.
    unit.vanish();
    unitsim::UnitOptions stalling; // keeps the second unit in the middle of firmware.pr
    stalling.faults.noAckAfter = unitsim::BlockSelector{0xA5, 2};
    auto &second = addStationUnit(stalling);
    // Two counted blocks of firmware.pr put unit #2 in the middle of that file when SIGTERM comes.
    ASSERT_TRUE(second.waitUntil(
        [](const unitsim::Observations &seen) { return seen.blockCount(0xA5) >= 2; }, kSafetyNet));
    process.terminate();
    const FlashResult result = finish(process);
    ASSERT_TRUE(result.normalExit) << "ended by the signal instead of handling it";
    EXPECT_EQ(result.exitCode, 130);
    expectPortClosed(second);
    EXPECT_TRUE(result.out.contains(stationPort() + " #2: failed: interrupted"))
        << result.out.toStdString();

    const auto lines = logLines(log);
    ASSERT_EQ(lines.size(), 2u);
    expectLogLine(lines[0], 1, "done", "written");
    // The interrupted unit is still logged, with result "interrupted"; os.pr was written before
    // the stall.
    expectLogLine(lines[1], 2, "interrupted", "written");
    EXPECT_EQ(lines[1]["reason"].toString(), "interrupted");
    const QJsonArray files = lines[1]["files"].toArray();
    EXPECT_EQ(files[1].toObject()["result"].toString(), "failed"); // cut off in its middle
    EXPECT_EQ(files[1].toObject()["attempts"].toInt(), 1);
    // Files after the interrupted one were never started, so they show 0 attempts.
    EXPECT_EQ(files[2].toObject()["result"].toString(), "not sent");
    EXPECT_EQ(files[2].toObject()["attempts"].toInt(), 0);
}

} // namespace

namespace {

// A port listed as the window lists it: a link directly in /dev to a unit's pseudo-terminal.
TEST_F(FlashE2e, ListPortsShowsEveryPortPlainAndAsJson) {
    // The process id makes the /dev link name different for each test process.
    const QString link =
        QStringLiteral("/dev/flash-list-test-%1").arg(QCoreApplication::applicationPid());
    unitsim::UnitOptions options;
    options.linkPath = link.toStdString();
    options.announceDelay = 20ms;
    // This unit is not added to m_units, so portArguments ignores it; the local unique_ptr ends it
    // when the test returns.
    auto unit = std::make_unique<unitsim::SimulatedUnit>(std::move(options));
    std::string error;
    // Creating a link in /dev can be refused on some systems, so the test is skipped instead of
    // failing.
    if (!unit->start(error))
        GTEST_SKIP() << "no link in /dev can be made here: " << error;

    const FlashResult plain = runFlash({"--list-ports"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // Each plain line shows a port followed by its description in parentheses.
    EXPECT_TRUE(plain.out.split('\n').contains(link + " (pseudo-terminal)"))
        << plain.out.toStdString();

    const FlashResult json = runFlash({"--list-ports", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    QStringList ports;
    for (const QString &line : json.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError parseError{};
        const QJsonObject port = QJsonDocument::fromJson(line.toUtf8(), &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << line.toStdString();
        ports << port["port"].toString();
        // For the pseudo-terminal, only the description is expected; the adapter fields must be
        // absent.
        if (port["port"].toString() == link) {
            EXPECT_EQ(port["description"].toString(), "pseudo-terminal");
            EXPECT_FALSE(port.contains("latency")) << "a pseudo-terminal has no adapter";
            EXPECT_FALSE(port.contains("vendor"));
        }
    }
    EXPECT_TRUE(ports.contains(link)) << json.out.toStdString();
    // The JSON listing must have one line per port, as many as the plain listing's newline-ended
    // lines.
    EXPECT_EQ(ports.size(), plain.out.count('\n')) << "the same ports both ways";
}

} // namespace
