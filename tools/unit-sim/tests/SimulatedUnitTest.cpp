// The simulated unit against a raw serial client that speaks the loader's protocol.
#include "unit-sim/SimulatedUnit.h"
#include "RawSerialClient.h"
#include "TestSupport.h"
#include "unit-sim/Transcript.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace unitsim::testing {
namespace {

using namespace std::chrono_literals;

// Upper bound for reads that must deliver bytes; reaching it fails the test instead of letting it
// hang.
constexpr auto kWait = 3000ms;       // for what must come
// A read with this timeout that returns nothing is the only evidence of silence, so silence is
// shown only over this window.
constexpr auto kSilence = 200ms;     // how long nothing is watched for, where nothing must come
// After a complete reply has been read, a one-byte read over this short window picks up any extra
// byte so that the comparison of the whole reply fails.
constexpr auto kSurplusWatch = 30ms; // for bytes beyond a complete reply
// File-start command bytes; each one names an image, which is kept under that byte and written as,
// for example, A4.bin.
constexpr std::uint8_t kA4 = 0xA4, kA5 = 0xA5, kA6 = 0xA6, kA7 = 0xA7;
const Bytes kBootReply{0xA1, 0x04, 0x55, 0x66, 0x77, 0x88};
// Taken from the default options so the expectations follow whatever a default unit announces; the
// whole-session transcript expects it to begin 07 82 55 00.
const Bytes kDefaultAnnouncement = UnitOptions{}.announcement;

// Two-byte request starting a file; a unit without a noEcho fault for that byte answers with the
// same two bytes.
Bytes fileStart(std::uint8_t command) {
    return {command, 0x00};
}
// The reply a block gets: A9 then the data's sum, so 256 bytes of FF give A9 00.
Bytes ack(const Bytes &data) {
    return {0xA9, sumOf(data)};
}

// The transcript in short, for failure messages.
std::string summary(const SimulatedUnit &unit) {
    // Each entry becomes its own indented line of direction and kind, with its text in parentheses
    // when there is any; this is appended to assertion messages.
    std::string text;
    for (const TranscriptEntry &entry : unit.transcript()) {
        text += std::string("\n  ") + directionName(entry.direction) + " " + kindName(entry.kind);
        if (!entry.text.empty())
            text += " (" + entry.text + ")";
    }
    return text;
}

class SimulatedUnitTest : public ::testing::Test {
protected:
    // A 10 ms announce delay keeps the tests quick, and the link and output lie in this fixture's
    // own folder so that tests do not share files.
    UnitOptions quickOptions() const {
        UnitOptions options;
        options.announceDelay = 10ms;
        options.linkPath = linkPath();
        options.outputFolder = outputFolder();
        return options;
    }

    std::filesystem::path linkPath() const { return m_folder.path() / "port"; }
    std::filesystem::path outputFolder() const { return m_folder.path() / "out"; }

    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed start is reported
    // but the calling test goes on.
    void startUnit(UnitOptions options) {
        m_unit = std::make_unique<SimulatedUnit>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_unit->start(error)) << error;
    }

    // Connects as the loader does and answers the announcement.
    void connectAndHandshake(RawSerialClient &client, const ClientLine &line = {}) {
        ASSERT_TRUE(client.connect(linkPath().string(), line)) << client.error();
        // The announcement is read before anything is sent, as the loader does, so its bytes
        // cannot be mixed into the first reply.
        ASSERT_EQ(client.read(kDefaultAnnouncement.size(), kWait), kDefaultAnnouncement);
        // Purges both queues before the boot reply; the transcript shows this as the second "both"
        // purge, after the one made on connecting.
        client.purgeBoth();
        // The unit marks this reply as received and correct in its observations.
        ASSERT_TRUE(client.send(kBootReply)) << client.error();
    }

    // One request as the loader makes it: purge the input, send, take the reply. With
    // `replyBytes` 0, whatever comes while the silence is watched.
    Bytes exchange(RawSerialClient &client, const Bytes &request, std::size_t replyBytes) {
        // Purging first drops leftovers of earlier replies so they do not count toward this one;
        // the unit logs an "input" purge for every request.
        client.purgeInput();
        EXPECT_TRUE(client.send(request)) << client.error();
        // With no reply expected, one byte is watched for over kSilence, so an empty result means
        // nothing came in that window.
        if (replyBytes == 0)
            return client.read(1, kSilence);
        return client.read(replyBytes, kWait);
    }

    // Holds the link "port" and the output folder "out".
    TempFolder m_folder;
    // Null until startUnit is called.
    std::unique_ptr<SimulatedUnit> m_unit;
};

// ---- A whole session ------------------------------------------------------------------------

struct ExpectedMessage {
    const char *dir;
    const char *kind;
    // Compared against the entry's "command" field.
    const char *command; // "" for none
    int block;           // 0 for none
    // Must be a prefix of the entry's hex "bytes" string; the match is checked with rfind(prefix,
    // 0) == 0.
    std::string bytesStart;
};

// Counts the entries in /proc/self/fd on Linux; the iterator's own open directory is among them,
// but it is counted in both calls alike, so a before-and-after comparison still holds.
std::size_t openDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// An output folder inside a regular file cannot be made, so every start fails; three attempts show
// that a failed start leaves the unit able to try again with the same report.
TEST(SimulatedUnitStart, AFailedStartCanBeTriedAgainAndLeavesNothingOpen) {
    TempFolder folder;
    const std::filesystem::path notAFolder = folder.path() / "file";
    // Writes one byte so that the path exists as a regular file and not as a folder.
    std::ofstream(notAFolder) << "x";
    const std::size_t before = openDescriptors();
    {
        // The designated initializer leaves all other options at their defaults.
        SimulatedUnit unit({.outputFolder = notAFolder / "out"});
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string error;
            EXPECT_FALSE(unit.start(error));
            EXPECT_NE(error.find("output folder"), std::string::npos) << error;
        }
    }
    // Counted after the inner scope so that the unit's destructor has already run.
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SimulatedUnitTest, WholeSessionIsTranscribedAndItsImageWritten) {
    const int descriptorsBefore = openDescriptorCount();
    startUnit(quickOptions());
    const Bytes allFF(256, 0xFF); // its checksum is 00
    const Bytes pattern = patternBlock(7);

    RawSerialClient client;
    connectAndHandshake(client);
    // The first exchange shows the echo; the two block exchanges that follow give the image its
    // two parts in order.
    EXPECT_EQ(exchange(client, fileStart(kA4), 2), fileStart(kA4));
    EXPECT_EQ(exchange(client, blockFrame(allFF), 2), (Bytes{0xA9, 0x00}));
    EXPECT_EQ(exchange(client, blockFrame(pattern), 2), ack(pattern));
    // The reboot request gets no reply to read, so the test waits on the unit's reboot signal
    // instead.
    client.purgeInput();
    ASSERT_TRUE(client.send({0xA8, 0x00}));
    ASSERT_TRUE(m_unit->waitForReboot(kWait));
    client.close();
    // Waiting for the close to be observed puts it in the record before stop ends recording.
    ASSERT_TRUE(
        m_unit->waitUntil([](const Observations &seen) { return seen.closings == 1; }, kWait))
        << summary(*m_unit);

    m_unit->stop(); // nothing more is recorded
    const Observations seen = m_unit->observations();

    ASSERT_TRUE(seen.lineSettings);
    // The default client line gives 460800 baud, 8N2 and no flow control, the same line the
    // program test finds in its report.
    EXPECT_EQ(*seen.lineSettings,
              (LineSettings{460800, 8, Parity::None, 2, FlowControl::None, true}));
    EXPECT_TRUE(seen.bootReply.received);
    EXPECT_TRUE(seen.bootReply.correct);
    EXPECT_EQ(seen.fileStarts, Bytes{kA4});
    EXPECT_EQ(seen.rebootRequests, 1);
    // The image is the block data joined in the order the blocks arrived: all-FF first, then the
    // pattern.
    Bytes image = allFF;
    image.insert(image.end(), pattern.begin(), pattern.end());
    EXPECT_EQ(seen.images.at(kA4), image);
    EXPECT_TRUE(seen.failure.empty()) << seen.failure;

    // Nothing is left behind: no link, no port, no file open.
    EXPECT_FALSE(pathIsThere(linkPath()));
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

    // The image is written under the file command's hex byte.
    std::ifstream imageFile(outputFolder() / "A4.bin", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(imageFile), {}), image);

    // The transcript file holds the entries kept in memory, one JSON object a line.
    std::ifstream transcriptFile(outputFolder() / "transcript.jsonl");
    std::vector<QJsonObject> lines;
    std::size_t index = 0;
    // Line i must equal the JSON form of entry i, and "seq" counts from 1; a file with more lines
    // than entries stops at the ASSERT_LT.
    for (std::string line; std::getline(transcriptFile, line); ++index) {
        ASSERT_LT(index, seen.transcript.size()) << line << summary(*m_unit);
        EXPECT_EQ(line, toJsonLine(seen.transcript[index]));
        QJsonParseError problem;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &problem);
        ASSERT_TRUE(document.isObject()) << line << ": " << problem.errorString().toStdString();
        lines.push_back(document.object());
        EXPECT_EQ(lines.back()["seq"].toInt(), static_cast<int>(index + 1));
    }
    // Equal counts show that no entry is missing from the file.
    EXPECT_EQ(index, seen.transcript.size());

    // Only message entries are listed; entries with direction "event", such as purges and the line
    // report, are filtered out below.
    const std::vector<ExpectedMessage> expected = {
        {"out", "announcement", "", 0, "07 82 55 00"},
        {"in", "boot_reply", "", 0, "A1 04 55 66 77 88"},
        {"in", "file_start", "A4", 0, "A4 00"},
        {"out", "echo", "A4", 0, "A4 00"},
        {"in", "block", "A4", 1, "A9 00 FF FF"},
        {"out", "ack", "A4", 1, "A9 00"},
        {"in", "block", "A4", 2, "A9 00 " + hexBytes(std::span(pattern).first(2))},
        {"out", "ack", "A4", 2, hexBytes(ack(pattern))},
        {"in", "reboot", "", 0, "A8 00"},
    };
    std::vector<QJsonObject> messages;
    std::vector<std::string> purges;
    // Event entries are left out of the message list, and of them only purges are kept, by the
    // queue they name.
    for (const QJsonObject &line : lines) {
        if (line["dir"].toString() != "event")
            messages.push_back(line);
        else if (line["kind"].toString() == "purge")
            purges.push_back(line["text"].toString().toStdString());
    }
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject &message = messages[i];
        EXPECT_EQ(message["dir"].toString().toStdString(), expected[i].dir);
        EXPECT_EQ(message["kind"].toString().toStdString(), expected[i].kind);
        EXPECT_EQ(message["command"].toString().toStdString(), expected[i].command);
        EXPECT_EQ(message["block"].toInt(), expected[i].block);
        EXPECT_EQ(message["bytes"].toString().toStdString().rfind(expected[i].bytesStart, 0), 0u)
            << message["bytes"].toString().toStdString();
    }
    // Entry 1 is the boot reply, which is flagged as correct.
    EXPECT_TRUE(messages[1]["ok"].toBool());
    // Entry 5 is the ack of the all-FF block, whose sent and true checksums are both 00.
    EXPECT_EQ(messages[5]["checksum"].toString(), "00");
    EXPECT_EQ(messages[5]["true_checksum"].toString(), "00");
    // Entry 4 is the all-FF block frame of 258 bytes: two hex digits each, with 257 spaces between
    // them, give 258 * 3 - 1 = 773 characters.
    EXPECT_EQ(messages[4]["bytes"].toString().size(), 258 * 3 - 1);

    // The purges were seen: both queues on connecting and before the boot reply, the input
    // before each request. The purge before the file start follows the boot reply without a
    // pause and may show as one with the purge before it.
    ASSERT_GE(purges.size(), 5u);
    EXPECT_LE(purges.size(), 6u);
    EXPECT_EQ(purges[0], "both");
    EXPECT_EQ(purges[1], "both");
    // Every purge after the two "both" purges is an input purge, whether there are 3 or 4 of them.
    EXPECT_EQ(std::count(purges.begin(), purges.end(), "input"),
              static_cast<long>(purges.size()) - 2);
    // The event entry reporting the line settings the client set.
    const auto lineEntry = std::find_if(lines.begin(), lines.end(), [](const QJsonObject &line) {
        return line["kind"].toString() == "line";
    });
    ASSERT_NE(lineEntry, lines.end());
    EXPECT_EQ((*lineEntry)["baud"].toInt(), 460800);
    EXPECT_EQ((*lineEntry)["stop_bits"].toInt(), 2);
    EXPECT_EQ((*lineEntry)["parity"].toString(), "none");
    EXPECT_EQ((*lineEntry)["flow"].toString(), "none");
    EXPECT_TRUE((*lineEntry)["ok"].toBool());
}

// ---- Faults on demand -----------------------------------------------------------------------

struct Exchange {
    Bytes request;
    // An empty reply makes exchange watch for silence, and any byte that arrives then fails the
    // test.
    Bytes reply; // empty: nothing may come
};

struct FaultCase {
    const char *name;
    Faults faults;
    std::vector<Exchange> exchanges;
    // Matched against TranscriptEntry::fault to show that the fault was logged as well as acted
    // on.
    const char *fault; // the name the transcript gives it
};

// gtest prints a parameter through this overload, so failures show the case's name.
void PrintTo(const FaultCase &faultCase, std::ostream *out) {
    *out << faultCase.name;
}

const Bytes kBlock1 = patternBlock(3);
// All-FF data, whose correct ack is A9 00; the wrong-checksum cases expect A9 01 for it instead.
const Bytes kBlock2(256, 0xFF);
const Bytes kBlock3 = patternBlock(5);

std::vector<FaultCase> faultCases() {
    Faults wrongChecksum;
    // Only block 2 of file A5 is hit; the first case then sends A6 with the same blocks and
    // expects correct acks.
    wrongChecksum.wrongChecksum = BlockSelector{kA5, 2};
    Faults firstAttemptOnly = wrongChecksum;
    // Limits the fault to one attempt, so the second run of A5 gets a correct ack for block 2.
    firstAttemptOnly.wrongChecksumAttempts = 1;
    Faults noise;
    // Fixed noise 11 A9 22 goes before acks only; the echo of A4 in that case comes without it.
    noise.noiseBeforeReply = NoiseFault{{0x11, 0xA9, 0x22}, 0, NoiseTarget::Acks, std::nullopt};
    Faults noEcho;
    noEcho.noEcho = FileSelector{kA6};
    Faults noAck;
    // No file is given; block 2 goes unanswered, and the next file start is still echoed.
    noAck.noAckAfter = BlockSelector{std::nullopt, 2};
    return {
        {"WrongChecksumOnBlock2OfA5Only",
         wrongChecksum,
         {{fileStart(kA5), fileStart(kA5)},
          {blockFrame(kBlock1), ack(kBlock1)},
          {blockFrame(kBlock2), {0xA9, 0x01}},
          {blockFrame(kBlock3), ack(kBlock3)},
          {fileStart(kA6), fileStart(kA6)},
          {blockFrame(kBlock1), ack(kBlock1)},
          {blockFrame(kBlock2), ack(kBlock2)}},
         "wrong_checksum"},
        {"WrongChecksumInTheFirstAttemptOnly",
         firstAttemptOnly,
         {{fileStart(kA5), fileStart(kA5)},
          {blockFrame(kBlock1), ack(kBlock1)},
          {blockFrame(kBlock2), {0xA9, 0x01}},
          {fileStart(kA5), fileStart(kA5)},
          {blockFrame(kBlock1), ack(kBlock1)},
          {blockFrame(kBlock2), ack(kBlock2)}},
         "wrong_checksum"},
        {"NoiseWithAStrayA9BeforeEveryAck",
         noise,
         {{fileStart(kA4), fileStart(kA4)},
          {blockFrame(kBlock1), {0x11, 0xA9, 0x22, 0xA9, sumOf(kBlock1)}},
          {blockFrame(kBlock3), {0x11, 0xA9, 0x22, 0xA9, sumOf(kBlock3)}}},
         "noise"},
        {"NoEchoForA6Only",
         noEcho,
         {{fileStart(kA6), {}}, {fileStart(kA7), fileStart(kA7)}},
         "no_echo"},
        {"NoAckAfterBlock2",
         noAck,
         {{fileStart(kA4), fileStart(kA4)},
          {blockFrame(kBlock1), ack(kBlock1)},
          {blockFrame(kBlock2), {}},
          {fileStart(kA5), fileStart(kA5)}},
         "no_ack_after"},
    };
}

class FaultTest : public SimulatedUnitTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RepliesAreShapedByTheFault) {
    const FaultCase &faultCase = GetParam();
    UnitOptions options = quickOptions();
    options.faults = faultCase.faults;
    startUnit(options);
    RawSerialClient client;
    connectAndHandshake(client);
    for (std::size_t i = 0; i < faultCase.exchanges.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i + 1));
        const Exchange &step = faultCase.exchanges[i];
        // An empty expected reply gives a size of 0, which makes exchange watch for silence.
        Bytes reply = exchange(client, step.request, step.reply.size());
        // Extra bytes are appended to the reply, so a reply longer than expected fails the hex
        // comparison.
        const Bytes surplus = client.read(1, kSurplusWatch);
        reply.insert(reply.end(), surplus.begin(), surplus.end());
        // Compared as hex text so that a failure shows readable bytes.
        EXPECT_EQ(hexBytes(reply), hexBytes(step.reply));
    }
    const auto transcript = m_unit->transcript();
    EXPECT_TRUE(
        std::any_of(transcript.begin(), transcript.end(),
                    [&](const TranscriptEntry &entry) { return entry.fault == faultCase.fault; }))
        << faultCase.fault;
}

INSTANTIATE_TEST_SUITE_P(OnDemand, FaultTest, ::testing::ValuesIn(faultCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Six noise bytes go before every reply, the echo included, and each noisy stretch holds one stray
// A9, so the checksum the loader reads from the reply is not the true one.
TEST_F(SimulatedUnitTest, RandomNoiseHidesAStrayA9ThatMisleadsTheLoader) {
    constexpr int kNoiseBytes = 6;
    UnitOptions options = quickOptions();
    options.faults.noiseBeforeReply = NoiseFault{{}, kNoiseBytes, NoiseTarget::AllReplies, {}};
    startUnit(options);
    RawSerialClient client;
    connectAndHandshake(client);

    const Bytes echo = exchange(client, fileStart(kA7), kNoiseBytes + 2);
    // Six noise bytes plus the two-byte echo make 8.
    ASSERT_EQ(echo.size(), kNoiseBytes + 2u);
    EXPECT_EQ(Bytes(echo.end() - 2, echo.end()), fileStart(kA7));
    for (const Bytes &data : {kBlock1, kBlock2, kBlock3}) {
        const Bytes reply = exchange(client, blockFrame(data), kNoiseBytes + 2);
        ASSERT_EQ(reply.size(), kNoiseBytes + 2u);
        const Bytes noise(reply.begin(), reply.end() - 2);
        EXPECT_EQ(std::count(noise.begin(), noise.end(), 0xA9), 1) << hexBytes(reply);
        // No noise byte falls in A4 to A8, the range of the command bytes.
        EXPECT_TRUE(std::none_of(noise.begin(), noise.end(), [](std::uint8_t byte) {
            return byte >= 0xA4 && byte <= 0xA8;
        })) << hexBytes(reply);
        EXPECT_EQ(Bytes(reply.end() - 2, reply.end()), ack(data));
        // checksumAsLoaderReads must give something other than the true sum, so the noise is shown
        // to mislead.
        EXPECT_NE(checksumAsLoaderReads(reply), sumOf(data)) << hexBytes(reply);
    }
}

// After block 1 of A4 the unit drops its port and link, and comeBack then gives it a new port
// behind the same link path.
TEST_F(SimulatedUnitTest, VanishingClosesThePortAndComingBackReusesTheLink) {
    UnitOptions options = quickOptions();
    options.faults.vanishAfter = BlockSelector{kA4, 1};
    startUnit(options);
    RawSerialClient client;
    connectAndHandshake(client);
    EXPECT_EQ(exchange(client, fileStart(kA4), 2), fileStart(kA4));
    client.purgeInput();
    // No ack is read, because the unit vanishes instead of answering.
    ASSERT_TRUE(client.send(blockFrame(kBlock1)));

    EXPECT_TRUE(client.waitForHangUp(kWait));
    ASSERT_TRUE(m_unit->waitUntil([](const Observations &seen) { return seen.vanished; }, kWait));
    EXPECT_FALSE(pathIsThere(linkPath()));
    EXPECT_EQ(m_unit->image(kA4), kBlock1); // taken before vanishing
    // No port path is held while the unit is gone.
    EXPECT_TRUE(m_unit->portPath().empty());
    client.close();

    std::string secondPort, error;
    // Makes a new port and points the link at it, so the loader can reopen the same path.
    ASSERT_TRUE(m_unit->comeBack(secondPort, error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(linkPath()), secondPort);
    EXPECT_EQ(m_unit->portPath(), secondPort);
    // The closed client object is reused for the second connection.
    connectAndHandshake(client);
    EXPECT_TRUE(
        m_unit->waitUntil([](const Observations &seen) { return seen.bootReplies == 2; }, kWait));
    EXPECT_EQ(m_unit->observations().openings, 2);
}

// ---- Openings and line settings -------------------------------------------------------------

class AnnouncementPerOpeningTest : public SimulatedUnitTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(AnnouncementPerOpeningTest, EveryOpeningIsSeenAndAnnouncedAsAsked) {
    constexpr int kOpenings = 4;
    const bool eachOpening = GetParam();
    UnitOptions options = quickOptions();
    options.announceEachOpening = eachOpening;
    startUnit(options);
    for (int opening = 1; opening <= kOpenings; ++opening) {
        SCOPED_TRACE(opening);
        RawSerialClient client;
        ASSERT_TRUE(client.connect(linkPath().string())) << client.error();
        // Without announceEachOpening, only the first opening is announced, and later ones are
        // checked for silence.
        const bool announces = eachOpening || opening == 1;
        EXPECT_EQ(client.read(kDefaultAnnouncement.size(), announces ? kWait : kSilence),
                  announces ? kDefaultAnnouncement : Bytes{});
        // The unit must have seen this opening before the client is destroyed and the next round
        // opens again.
        ASSERT_TRUE(m_unit->waitForOpenings(opening, kWait)) << summary(*m_unit);
        // Closed at once, and opened again at once by the next round.
    }
    const int announcements = eachOpening ? kOpenings : 1;
    // Waits until at least the expected count is recorded; the exact check below then catches any
    // announcement too many.
    EXPECT_TRUE(m_unit->waitUntil(
        [&](const Observations &seen) { return seen.announcements >= announcements; }, kWait));
    const Observations seen = m_unit->observations();
    EXPECT_EQ(seen.openings, kOpenings);
    EXPECT_EQ(seen.announcements, announcements);
}

INSTANTIATE_TEST_SUITE_P(OnceOrEachTime, AnnouncementPerOpeningTest, ::testing::Bool(),
                         [](const auto &info) {
                             return std::string(info.param ? "EachOpening" : "FirstOpeningOnly");
                         });

// Data bits and parity are left out: a Linux pseudo-terminal always has 8 data bits and no
// parity, whatever its program sets.
struct LineCase {
    const char *name;
    ClientLine line;
    LineSettings seen;
    bool announces; // with the loader's line required
};

void PrintTo(const LineCase &lineCase, std::ostream *out) {
    *out << lineCase.name;
}

class LineSettingsTest : public SimulatedUnitTest,
                         public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsTest, TheLineIsReportedAndOnlyTheLoadersLineIsAnswered) {
    const LineCase &lineCase = GetParam();
    UnitOptions options = quickOptions();
    // Only a line the unit expects is answered: in the cases below, 230400, 460800 or 921600 baud
    // with 2 stop bits and no flow control.
    options.requireExpectedLine = true;
    startUnit(options);
    RawSerialClient client;
    ASSERT_TRUE(client.connect(linkPath().string(), lineCase.line)) << client.error();
    const auto line = m_unit->waitForLineSettings(kWait);
    ASSERT_TRUE(line);
    // Compared as describe() text so that a failure reads as line settings.
    EXPECT_EQ(describe(*line), describe(lineCase.seen));
    EXPECT_EQ(client.read(kDefaultAnnouncement.size(), lineCase.announces ? kWait : kSilence),
              lineCase.announces ? kDefaultAnnouncement : Bytes{});
    if (!lineCase.announces) {
        // Requests go unanswered as well.
        EXPECT_EQ(exchange(client, fileStart(kA4), 0), Bytes{});
        EXPECT_TRUE(m_unit->waitUntil(
            [](const Observations &seen) {
                return std::any_of(
                    seen.transcript.begin(), seen.transcript.end(),
                    [](const TranscriptEntry &entry) { return entry.kind == MessageKind::Silent; });
            },
            kWait));
    }
}

// ClientLine fields run: baud, data bits, parity letter, stop bits, hardware flow; the accepted
// lines differ from the rejected ones in rate, stop bits or flow alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettingsTest,
    ::testing::Values(LineCase{"Uart",
                               {460800, 8, 'N', 2, false},
                               {460800, 8, Parity::None, 2, FlowControl::None, true},
                               true},
                      LineCase{"Bluetooth",
                               {921600, 8, 'N', 2, false},
                               {921600, 8, Parity::None, 2, FlowControl::None, true},
                               true},
                      LineCase{"Wifi",
                               {230400, 8, 'N', 2, false},
                               {230400, 8, Parity::None, 2, FlowControl::None, true},
                               true},
                      LineCase{"OtherRate",
                               {115200, 8, 'N', 2, false},
                               {115200, 8, Parity::None, 2, FlowControl::None, true},
                               false},
                      LineCase{"OneStopBit",
                               {460800, 8, 'N', 1, false},
                               {460800, 8, Parity::None, 1, FlowControl::None, true},
                               false},
                      LineCase{"HardwareFlow",
                               {460800, 8, 'N', 2, true},
                               {460800, 8, Parity::None, 2, FlowControl::Hardware, true},
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

// The unit keeps watching the line after the opening: silent at one stop bit, it announces once
// the client switches to two.
TEST_F(SimulatedUnitTest, SilentUnitAnnouncesOnceTheLineIsSetRight) {
    UnitOptions options = quickOptions();
    options.requireExpectedLine = true;
    startUnit(options);
    RawSerialClient client;
    ASSERT_TRUE(client.connect(linkPath().string(), {460800, 8, 'N', 1, false}));
    EXPECT_EQ(client.read(1, kSilence), Bytes{});
    ASSERT_TRUE(client.setLine({460800, 8, 'N', 2, false}));
    EXPECT_EQ(client.read(kDefaultAnnouncement.size(), kWait), kDefaultAnnouncement);
    // Observations hold the latest line settings, not those seen at opening.
    EXPECT_EQ(m_unit->observations().lineSettings->stopBits, 2);
}

// In manual mode nothing is announced until announceNow, and the announcement sent then is the
// configured one, not the default.
TEST_F(SimulatedUnitTest, ManualUnitAnnouncesOnlyWhenTold) {
    UnitOptions options = quickOptions();
    options.announceMode = AnnounceMode::Manual;
    options.announcement = {0x01, 0x02, 0x55, 0x03, 0x04};
    startUnit(options);
    RawSerialClient client;
    ASSERT_TRUE(client.connect(linkPath().string()));
    // Waiting for the line settings shows that the unit has the opening, so the silence below is
    // not just a late start.
    ASSERT_TRUE(m_unit->waitForLineSettings(kWait));
    EXPECT_EQ(client.read(1, kSilence), Bytes{});
    m_unit->announceNow();
    EXPECT_EQ(client.read(5, kWait), options.announcement);
}

// A lower bound only: the pacing must never let bytes pass faster than the line would.
TEST_F(SimulatedUnitTest, PacedUnitTakesAndGivesBytesNoFasterThanTheBaudRate) {
    // The file-start exchange is left out of the timed span.
    constexpr int kBlocks = 4;
    constexpr std::uint32_t kBaudRate = 230400;
    UnitOptions options = quickOptions();
    options.pace = true;
    startUnit(options);
    RawSerialClient client;
    connectAndHandshake(client, {kBaudRate, 8, 'N', 2, false});
    ASSERT_EQ(exchange(client, fileStart(kA4), 2), fileStart(kA4));
    const auto begin = std::chrono::steady_clock::now();
    for (int block = 0; block < kBlocks; ++block)
        ASSERT_EQ(exchange(client, blockFrame(kBlock1), 2), ack(kBlock1));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // Each block exchange moves a 258-byte frame and a 2-byte ack at 11 bits a byte (start, 8
    // data, 2 stop): 4 * 260 * 11 = 11440 bits, which at 230400 baud is about 49652 µs.
    const auto lineTime = std::chrono::microseconds(
        static_cast<long long>(kBlocks * (258 + 2) * 11 * 1e6 / kBaudRate));
    EXPECT_GE(elapsed, lineTime);
}

// Replies are timed from when the request's last byte would have passed the line, so each
// exchange on its own must still take the line time of the request and the reply (and the
// reply delay), also when the line has been quiet before the request came.
struct PacedExchangeCase {
    const char *name;
    std::uint32_t baudRate;
    // A pause before each request lets the line go quiet, so the pacing must not count idle time
    // toward the request.
    std::chrono::milliseconds pauseBefore; // quiet line before each request
    std::chrono::milliseconds replyDelay;
};

class PacedExchangeTest : public SimulatedUnitTest,
                          public ::testing::WithParamInterface<PacedExchangeCase> {};

TEST_P(PacedExchangeTest, NoExchangeIsFasterThanTheLine) {
    constexpr int kBlocks = 4;
    const PacedExchangeCase &paced = GetParam();
    UnitOptions options = quickOptions();
    options.pace = true;
    options.replyDelay = paced.replyDelay;
    startUnit(options);
    RawSerialClient client;
    connectAndHandshake(client, {paced.baudRate, 8, 'N', 2, false});
    ASSERT_EQ(exchange(client, fileStart(kA4), 2), fileStart(kA4));
    const auto lineTime =
        std::chrono::nanoseconds(static_cast<long long>((258 + 2) * 11 * 1e9 / paced.baudRate));
    for (int block = 0; block < kBlocks; ++block) {
        SCOPED_TRACE("block " + std::to_string(block + 1));
        std::this_thread::sleep_for(paced.pauseBefore);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(exchange(client, blockFrame(kBlock1), 2), ack(kBlock1));
        // Each exchange on its own must take the line time plus the configured reply delay.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, lineTime + paced.replyDelay);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LowerBound, PacedExchangeTest,
    ::testing::Values(PacedExchangeCase{"BackToBackAt230400", 230400, 0ms, 0ms},
                      PacedExchangeCase{"BackToBackAt921600", 921600, 0ms, 0ms},
                      PacedExchangeCase{"AfterAQuietLine", 460800, 30ms, 0ms},
                      PacedExchangeCase{"WithAReplyDelay", 460800, 0ms, 5ms}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace unitsim::testing
