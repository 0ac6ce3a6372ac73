// Faults unit by unit: each kind played against a raw client that speaks as the loader does,
// and the unit's record (units.jsonl) of what it played and received.
#include "RawSerialClient.h"
#include "TestSupport.h"
#include "unit-sim/SimulatedUnit.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>

namespace unitsim::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 3000ms; // for what must come
constexpr std::uint8_t kA4 = 0xA4, kA5 = 0xA5;
constexpr int kBlocksOfA4 = 3;
constexpr int kNoiseBytes = 8;
// The boot reply the loader sends after the announcement.
const Bytes kBootReply{0xA1, 0x04, 0x55, 0x66, 0x77, 0x88};
// The default announcement, which each case expects the unit to send first.
const Bytes kAnnouncement = UnitOptions{}.announcement;

// A case lists what the loader and the unit's record must show for one fault kind.
struct FaultCase {
    const char *name;
    UnitFault fault;
    int a4Attempts;
    bool a4Complete;
    bool a5Sent; // the loader got as far as the second file
    bool reboot;
    int units; // records written
};

void PrintTo(const FaultCase &faultCase, std::ostream *out) {
    *out << faultCase.name;
}

std::string sha256Of(const Bytes &bytes) {
    return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class FaultMixTest : public ::testing::TestWithParam<FaultCase> {
protected:
    // The drawn fault is forced: every weight is zero except the case's kind, and the fault-free
    // share is 100 only for None and 0 otherwise. latestBlock is 3 so the fault falls inside A4's
    // three blocks.
    void SetUp() override {
        UnitOptions options;
        options.announceDelay = 10ms;
        options.linkPath = m_folder.path() / "port";
        options.outputFolder = m_folder.path() / "out";
        FaultMix mix;
        mix.seed = 7;
        mix.faultFreePercent = GetParam().fault == UnitFault::None ? 100 : 0;
        mix.weights.fill(0);
        mix.weights[static_cast<std::size_t>(GetParam().fault)] = 1;
        mix.latestBlock = kBlocksOfA4;
        options.faultMix = mix;
        m_unit = std::make_unique<SimulatedUnit>(options);
        std::string error;
        ASSERT_TRUE(m_unit->start(error)) << error;
    }

    // Sends a request and waits for the unit's answer to it: the reply, or nothing when the
    // unit has recorded that it does not answer (a fault, silence, vanishing).
    std::optional<Bytes> ask(const Bytes &request, std::size_t replyBytes) {
        // Only transcript entries written after the send count; input is purged first so that
        // stale bytes are not read as the reply.
        const std::size_t before = m_unit->transcript().size();
        m_client.purgeInput();
        EXPECT_TRUE(m_client.send(request)) << m_client.error();
        bool answered = false;
        EXPECT_TRUE(m_unit->waitUntil(
            [&](const Observations &seen) {
                for (std::size_t i = before; i < seen.transcript.size(); ++i) {
                    const TranscriptEntry &entry = seen.transcript[i];
                    // The wait ends at the first Echo, Ack, Fault, Silent or Vanished entry; only
                    // the first two mean there are reply bytes to read.
                    answered = entry.kind == MessageKind::Echo || entry.kind == MessageKind::Ack;
                    if (answered || entry.kind == MessageKind::Fault ||
                        entry.kind == MessageKind::Silent || entry.kind == MessageKind::Vanished)
                        return true;
                }
                return false;
            },
            kWait));
        if (!answered)
            return std::nullopt;
        return m_client.read(replyBytes, kWait);
    }

    // A file as the loader sends it, started again once after a wrong checksum. False when
    // the unit stopped answering.
    bool sendFile(std::uint8_t command, const std::vector<Bytes> &blocks) {
        // A file gets at most two attempts, each starting with the file-start command.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!ask({command, 0x00}, 2))
                return false;
            bool acknowledged = true;
            for (std::size_t i = 0; i < blocks.size() && acknowledged; ++i) {
                const auto reply = ask(blockFrame(blocks[i]), 2);
                if (!reply)
                    return false;
                // A good acknowledgement is 0xA9 followed by the block's sum; any other reply ends
                // this attempt after that block.
                acknowledged = *reply == Bytes{0xA9, sumOf(blocks[i])};
            }
            if (acknowledged)
                return true;
        }
        // After two failed attempts the loader still goes on, so this returns true and the next
        // file is sent.
        return true; // failed, and the loader goes on to the next file
    }

    // Each line of units.jsonl is one unit's record, parsed as a JSON object.
    std::vector<QJsonObject> records() {
        std::vector<QJsonObject> lines;
        std::ifstream file(m_folder.path() / "out" / "units.jsonl");
        for (std::string line; std::getline(file, line);)
            lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return lines;
    }

    TempFolder m_folder;
    std::unique_ptr<SimulatedUnit> m_unit;
    RawSerialClient m_client;
};

TEST_P(FaultMixTest, TheUnitPlaysItsFaultAndRecordsWhatItReceived) {
    const FaultCase &faultCase = GetParam();
    ASSERT_TRUE(m_client.connect((m_folder.path() / "port").string())) << m_client.error();
    const bool noise = faultCase.fault == UnitFault::NoiseBeforeAnnouncement;
    // With the noise fault, 8 noise bytes come before the announcement, so more is read and only
    // the tail is compared.
    const Bytes greeting = m_client.read(kAnnouncement.size() + (noise ? kNoiseBytes : 0), kWait);
    ASSERT_GE(greeting.size(), kAnnouncement.size());
    EXPECT_EQ(Bytes(greeting.end() - static_cast<long>(kAnnouncement.size()), greeting.end()),
              kAnnouncement);
    m_client.purgeBoth();
    ASSERT_TRUE(m_client.send(kBootReply));

    std::vector<Bytes> a4;
    for (int block = 1; block <= kBlocksOfA4; ++block)
        a4.push_back(patternBlock(block));
    const std::vector<Bytes> a5{patternBlock(9)};
    // Because of &&, A5 is sent only when A4 came back true; served is true exactly when the unit
    // kept answering through both files.
    const bool served = sendFile(kA4, a4) && sendFile(kA5, a5);
    EXPECT_EQ(served, faultCase.reboot);
    if (served) {
        m_client.purgeInput();
        ASSERT_TRUE(m_client.send({0xA8, 0x00}));
        ASSERT_TRUE(m_unit->waitForReboot(kWait));
    }
    // In the Restart case a new unit announces itself, and it is also written as a second record.
    if (faultCase.fault == UnitFault::Restart) { // a new unit announces itself
        EXPECT_EQ(m_client.read(kAnnouncement.size(), kWait), kAnnouncement);
    }
    if (faultCase.fault == UnitFault::VanishAndComeBack) {
        // The record is read only once the unit has come back at a port.
        EXPECT_TRUE(m_unit->waitUntil(
            [](const Observations &seen) { return !seen.vanished && !seen.portPath.empty(); },
            kWait));
    }
    // The unit is stopped before its record file is read.
    m_unit->stop();

    const std::vector<QJsonObject> units = records();
    ASSERT_EQ(units.size(), static_cast<std::size_t>(faultCase.units));
    const QJsonObject &unit = units[0];
    EXPECT_EQ(unit["unit"].toInt(), 1);
    EXPECT_EQ(unit["fault"].toString().toStdString(), unitFaultName(faultCase.fault));
    // played is false only for None, because every other case forces a fault.
    EXPECT_EQ(unit["played"].toBool(), faultCase.fault != UnitFault::None);
    EXPECT_TRUE(unit["boot_reply"].toBool());
    EXPECT_EQ(unit["reboot"].toBool(), faultCase.reboot);
    const QJsonArray files = unit["files"].toArray();
    ASSERT_EQ(files.size(), faultCase.a5Sent ? 2 : 1);
    const QJsonObject first = files[0].toObject();
    EXPECT_EQ(first["command"].toString(), "A4");
    EXPECT_EQ(first["attempts"].toInt(), faultCase.a4Attempts);
    EXPECT_EQ(first["complete"].toBool(), faultCase.a4Complete);
    // For a complete A4, the record's size and SHA-256 must match the three blocks joined in
    // order.
    if (faultCase.a4Complete) {
        Bytes image;
        for (const Bytes &block : a4)
            image.insert(image.end(), block.begin(), block.end());
        EXPECT_EQ(first["size"].toInt(), static_cast<int>(image.size()));
        EXPECT_EQ(first["sha256"].toString().toStdString(), sha256Of(image));
    }
    if (faultCase.a5Sent) {
        const QJsonObject second = files[1].toObject();
        EXPECT_EQ(second["command"].toString(), "A5");
        EXPECT_TRUE(second["complete"].toBool());
        EXPECT_EQ(second["sha256"].toString().toStdString(), sha256Of(a5[0]));
    }
}

// With WrongChecksumAlways, A4 gets two attempts and stays incomplete, yet A5 is still sent and
// the unit still reboots.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultMixTest,
    ::testing::Values(
        FaultCase{"None", UnitFault::None, 1, true, true, true, 1},
        FaultCase{"WrongChecksumOnce", UnitFault::WrongChecksumOnce, 2, true, true, true, 1},
        FaultCase{"WrongChecksumAlways", UnitFault::WrongChecksumAlways, 2, false, true, true, 1},
        FaultCase{"VanishAndComeBack", UnitFault::VanishAndComeBack, 1, false, false, false, 1},
        FaultCase{"Silence", UnitFault::Silence, 1, false, false, false, 1},
        FaultCase{"Restart", UnitFault::Restart, 1, false, false, false, 2},
        FaultCase{"NoiseBeforeAnnouncement", UnitFault::NoiseBeforeAnnouncement, 1, true, true,
                  true, 1},
        FaultCase{"HalfRate", UnitFault::HalfRate, 1, true, true, true, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace unitsim::testing
