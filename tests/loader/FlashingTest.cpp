// Send all: the four files block by block, with what the status bar and the progress bar
// show, and what happens on a bad acknowledgement, a missing or unreadable file.

#include "ScriptedUnit.h"

#include "loader/LoaderStates.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using fakes::Bytes;
using fakes::ConnectionRig;
using fakes::firmwarePath;
using loader::FileOutcome;
namespace states = loader::states;

// Status panel indices: 1 shows the file's state, 2 the bytes sent and 3 the byte rate, the same
// numbers FakeView checks for writes made outside a transfer.
constexpr int kPanelFile = 1;
constexpr int kPanelBytes = 2;
constexpr int kPanelRate = 3;
// The command that starts each file on the unit, checked against the file names in
// LoaderStatesTest.
constexpr std::uint8_t kOs = 0xA4, kFirmwarePr = 0xA5, kFirmwareRs = 0xA6, kFirmwareBk = 0xA7;

// Byte i is (i × 7 + seed × 13 + i ÷ 256) & 0xFF. Since 7 × 256 is a multiple of 256, the i × 7
// term alone would repeat every block; the i >> 8 term makes each block differ, for example seed 1
// gives 13 at byte 0 and 14 at byte 256.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

// A connection that reaches boot mode, presses Send all once, and ends when the loader
// rests in Idle (or after a generous number of passes).
struct FlashRig : ConnectionRig {
    // Makes sure Send all is requested only once, the first time the loader is ready, so the run
    // can end in Idle.
    bool sendAllPressed = false;

    FlashRig() {
        user = [this](int) {
            if (shared.isReady() && !sendAllPressed) {
                sendAllPressed = true;
                shared.requestSendAll();
            }
        };
        // The pass count is a safety stop; a run that hits it fails the tests that check
        // passLimitHit.
        stopWhen = [this] { return (sendAllPressed && shared.isIdle()) || view.passes > 20000; };
    }
    // Puts a file into a slot as numbered on screen.
    void slot(int number, const std::string &path, Bytes bytes) {
        files.add(path, std::move(bytes));
        // Slots are numbered 1 to 4 on screen, while the view's array starts at 0.
        view.slots[static_cast<std::size_t>(number - 1)] = path;
    }
};

TEST(Flashing, WritesTheFourSlotsInFlashingOrderAndRestsInIdle) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(1000, 1));
    rig.slot(2, firmwarePath("firmware.rs"), pattern(512, 2));
    rig.slot(3, firmwarePath("firmware.bk"), pattern(1, 3));
    rig.slot(4, firmwarePath("firmware.pr"), pattern(256 * 3 + 17, 4));
    rig.run();

    ASSERT_FALSE(rig.view.passLimitHit);
    EXPECT_EQ(rig.shared.LoaderState, states::kIdle);
    // The files are flashed by slot 1, 4, 2, 3, not in slot order.
    EXPECT_EQ(rig.unit.fileStarts,
              (std::vector<std::uint8_t>{kOs, kFirmwarePr, kFirmwareRs, kFirmwareBk}));
    // 256-byte blocks rounded up: 1000 bytes make 4, 785 make 4, 512 make 2 and 1 byte makes 1.
    EXPECT_EQ(rig.unit.blocks.size(), 4u + 4u + 2u + 1u);
    for (const char *name : {"os.pr", "firmware.pr", "firmware.rs", "firmware.bk"}) {
        EXPECT_TRUE(
            rig.view.panelShowed(kPanelFile, std::string("Loading file ") + name + " to Flash..."));
        EXPECT_TRUE(rig.view.panelShowed(kPanelFile, std::string("File ") + name + " written"));
    }
    // firmware.bk is flashed last, so its text is what panel 1 keeps.
    EXPECT_EQ(rig.view.panels[kPanelFile], "File firmware.bk written");
    EXPECT_TRUE(rig.unit.unknown.empty());
    // Each image starts with its file, whole.
    const auto startsWith = [](const Bytes &image, const Bytes &file) {
        return image.size() >= file.size() && std::equal(file.begin(), file.end(), image.begin());
    };
    EXPECT_TRUE(startsWith(rig.unit.images[kOs], pattern(1000, 1)));
    EXPECT_TRUE(startsWith(rig.unit.images[kFirmwareRs], pattern(512, 2)));
    EXPECT_TRUE(startsWith(rig.unit.images[kFirmwareBk], pattern(1, 3)));
    EXPECT_TRUE(startsWith(rig.unit.images[kFirmwarePr], pattern(256 * 3 + 17, 4)));
}

TEST(Flashing, EveryRequestFollowsAPurgeOfTheInput) {
    FlashRig rig;
    // 300 bytes go out as two blocks, 256 and 44, and the other three slots still hold their
    // placeholder text.
    rig.slot(1, firmwarePath("os.pr"), pattern(300, 1));
    rig.run();
    // Opening, handshake, then per file: purge + start; per block: purge + frame.
    const auto purgesIn = std::count(rig.port.calls.begin(), rig.port.calls.end(), "purge in");
    EXPECT_EQ(purgesIn, 4 + 2); // four file starts (three missing) and two blocks
}

// The blocks that go out for one file that is the first of the connection, by its size.
struct BlockCase {
    const char *what;
    std::size_t size;
    std::size_t blocks;
};

class BlocksOfAFile : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlocksOfAFile, LastBlockCarriesTheBufferThatWasThere) {
    const BlockCase &c = GetParam();
    FlashRig rig;
    const Bytes file = pattern(c.size, 9);
    rig.slot(1, firmwarePath("os.pr"), file);
    rig.run();

    ASSERT_EQ(rig.unit.blocks.size(), c.blocks);
    // Rebuild what the buffer held: the file's bytes, and past the end of a short last
    // block what the block before it left there (zeros at the start of the connection).
    Bytes buffer(256, 0);
    for (std::size_t n = 0; n < c.blocks; ++n) {
        const std::size_t from = n * 256;
        // The file's bytes in block n, for example the tail case of 556 bytes at n = 2: from = 512
        // and count = min(256, 44) = 44; an empty file gives count 0.
        const std::size_t count = std::min<std::size_t>(256, c.size - std::min(from, c.size));
        // copy_n overwrites only the first count bytes, so the rest of the buffer keeps what the
        // previous block left.
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
        EXPECT_EQ(rig.unit.blocks[n].data, buffer) << "block " << n;
    }
    // Panel 2 ends showing the file's total size.
    EXPECT_EQ(rig.view.panels[kPanelBytes], std::to_string(c.size));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File os.pr written"));
}

// Even an empty file sends one block, 256 zeros at the start of a connection.
INSTANTIATE_TEST_SUITE_P(Sizes, BlocksOfAFile,
                         ::testing::Values(BlockCase{"empty", 0, 1}, BlockCase{"short", 100, 1},
                                           BlockCase{"one", 256, 1}, BlockCase{"exact", 256 * 4, 4},
                                           BlockCase{"tail", 256 * 2 + 44, 3}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(Flashing, ShortLastBlockKeepsBytesOfTheFileBefore) {
    // 300 bytes: the second block is bytes 256..299 and then bytes 44..255 of the first.
    FlashRig rig;
    const Bytes file = pattern(300, 5);
    rig.slot(1, firmwarePath("os.pr"), file);
    rig.run();
    ASSERT_EQ(rig.unit.blocks.size(), 2u);
    Bytes expected(file.begin() + 256, file.end());
    expected.insert(expected.end(), file.begin() + 44, file.begin() + 256);
    EXPECT_EQ(rig.unit.blocks[1].data, expected);
}

TEST(Flashing, BufferCarriesOverFromOneFileToTheNext) {
    FlashRig rig;
    // os.pr fills the buffer with 0xEE; firmware.pr's 10 bytes of 0x11 then overwrite only the
    // first 10, and the other 246 bytes of its block are still 0xEE.
    rig.slot(1, firmwarePath("os.pr"), Bytes(256, 0xEE));
    rig.slot(4, firmwarePath("firmware.pr"), Bytes(10, 0x11));
    rig.run();
    ASSERT_EQ(rig.unit.blocks.size(), 2u);
    Bytes expected(256, 0xEE);
    std::fill_n(expected.begin(), 10, 0x11);
    EXPECT_EQ(rig.unit.blocks[1].data, expected);
}

TEST(Flashing, ChecksumMismatchFailsThatFileOnlyAndTheSequenceGoesOn) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(600, 1));
    rig.slot(4, firmwarePath("firmware.pr"), pattern(1024, 2));
    rig.slot(2, firmwarePath("firmware.rs"), pattern(256, 3));
    rig.slot(3, firmwarePath("firmware.bk"), pattern(10, 4));
    // The acknowledgement is A9 followed by the checksum; for firmware.pr's second block (n = 1)
    // the checksum is one too high, so that block fails.
    rig.unit.ack = [](std::uint8_t c, int n, std::uint8_t sum) {
        return Bytes{0xA9, static_cast<std::uint8_t>(c == kFirmwarePr && n == 1 ? sum + 1 : sum)};
    };
    rig.run();

    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.pr error"));
    EXPECT_FALSE(rig.view.panelShowed(kPanelFile, "File firmware.pr written"));
    for (const char *name : {"os.pr", "firmware.rs", "firmware.bk"})
        EXPECT_TRUE(rig.view.panelShowed(kPanelFile, std::string("File ") + name + " written"));
    // Blocks 0 and 1 both reach the unit before the failure is seen, which makes 512 bytes.
    EXPECT_EQ(rig.unit.images[kFirmwarePr].size(), 512u) << "the rest of the file is not sent";
    EXPECT_EQ(rig.shared.LoaderState, states::kIdle);
}

TEST(Flashing, AllFfBlockHasChecksumZero) {
    FlashRig rig;
    // The only block is 256 bytes of 0xFF; the loader must expect checksum 00 for it, so the reply
    // A9 00 is accepted.
    rig.slot(1, firmwarePath("os.pr"), Bytes(256, 0xFF));
    std::vector<std::uint8_t> sums;
    rig.unit.ack = [&](std::uint8_t, int, std::uint8_t sum) {
        sums.push_back(sum);
        return Bytes{0xA9, 0x00};
    };
    rig.run();
    EXPECT_EQ(sums, (std::vector<std::uint8_t>{0x00}));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File os.pr written"));
}

TEST(Flashing, MissingFileSendsNothingAndShowsTheSlotText) {
    FlashRig rig;
    rig.slot(4, firmwarePath("firmware.pr"), pattern(100, 2));
    // This path is not in FakeFiles, so the file counts as missing; the status shows its file name
    // without its folders, and slots 1 and 3 still show their placeholder text.
    rig.view.slots[1] = firmwarePath("nowhere/firmware.rs");
    rig.run();

    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File Select file.... error"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.rs error"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.pr written"));
    EXPECT_EQ(rig.unit.fileStarts, (std::vector<std::uint8_t>{kFirmwarePr}));
    EXPECT_TRUE(rig.view.fileErrors.empty()) << "a missing file has no dialog";
    // The progress bar and panels 2 and 3 keep what the last file left.
    EXPECT_EQ(rig.view.progressMax, 100);
    EXPECT_EQ(rig.view.panels[kPanelBytes], "100");
}

TEST(Flashing, UnreadableAndOversizedFilesAreReportedAndTheSequenceGoesOn) {
    FlashRig rig;
    rig.files.addFailure(firmwarePath("os.pr"), FileOutcome::Unreadable, "Permission denied");
    rig.view.slots[0] = firmwarePath("os.pr");
    rig.files.addFailure(firmwarePath("firmware.pr"), FileOutcome::TooLarge, "2147483648");
    rig.view.slots[3] = firmwarePath("firmware.pr");
    rig.slot(2, firmwarePath("firmware.rs"), pattern(20, 1));
    rig.run();

    // Unlike a missing file, an unreadable or oversized file goes to reportFileError; here its
    // second part is the detail "Permission denied" alone.
    ASSERT_EQ(rig.view.fileErrors.size(), 2u);
    EXPECT_EQ(rig.view.fileErrors[0],
              (std::pair<std::string, std::string>{firmwarePath("os.pr"), "Permission denied"}));
    EXPECT_EQ(rig.view.fileErrors[1].first, firmwarePath("firmware.pr"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File os.pr error"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.pr error"));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.rs written"));
    // Only firmware.rs reaches the unit; both failures end before a file start is sent.
    EXPECT_EQ(rig.unit.fileStarts, (std::vector<std::uint8_t>{kFirmwareRs}));
    EXPECT_EQ(rig.shared.LoaderState, states::kIdle) << "the connection lives on";
}

TEST(Flashing, NoiseBeforeRepliesIsSkippedAndAStrayA9TakesTheNextByte) {
    struct Case {
        const char *what;
        Bytes noise;
        bool written;
    };
    const Case cases[] = {
        {"noise without A9", {0x00, 0x13, 0xFE, 0x55}, true},
        {"stray A9", {0x01, 0xA9, 0x02}, false}, // 02 is taken as the checksum
    };
    for (const Case &c : cases) {
        FlashRig rig;
        rig.slot(1, firmwarePath("os.pr"), pattern(256, 7));
        // The echo to each file start also begins with a stray 77 before A9, so noise has to be
        // skipped there as well.
        rig.unit.echo = [](std::uint8_t cmd) { return Bytes{0x77, 0xA9, 0x00, cmd, 0x00}; };
        // Each acknowledgement is the case's noise followed by A9 and the correct checksum.
        rig.unit.ack = [&](std::uint8_t, int, std::uint8_t sum) {
            Bytes reply = c.noise;
            reply.push_back(0xA9);
            reply.push_back(sum);
            return reply;
        };
        rig.run();
        EXPECT_EQ(rig.view.panelShowed(kPanelFile, "File os.pr written"), c.written) << c.what;
        EXPECT_EQ(rig.view.panelShowed(kPanelFile, "File os.pr error"), !c.written) << c.what;
    }
}

TEST(Flashing, ChecksumByteArrivingLaterIsAwaitedWithoutBlocking) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(512, 3));
    rig.unit.ack = [&](std::uint8_t, int, std::uint8_t sum) {
        // The reply ends with A9, so the loader has seen the start of an acknowledgement and must
        // wait for the checksum, which is held back in arriveLater behind two empty entries.
        rig.unit.arriveLater = {{}, {}, {sum}};
        return Bytes{0x00, 0xA9};
    };
    rig.run();
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File os.pr written"));
    // Reads that found nothing show that the loader polled the empty input and returned, instead
    // of blocking until the byte came.
    EXPECT_GT(rig.port.readsWithNothingWaiting, 0);
}

TEST(Flashing, RateAndProgressFollowTheAcknowledgements) {
    FlashRig rig;
    rig.view.msPerPass = 0; // time moves only when the unit says so
    rig.slot(1, firmwarePath("os.pr"), pattern(1000, 1));
    rig.unit.ack = [&](std::uint8_t, int n, std::uint8_t sum) {
        if (n == 0)
            rig.ticks.now += 250; // first block acknowledged 250 ms after the file started
        return Bytes{0xA9, sum};
    };
    rig.run();

    ASSERT_TRUE(rig.view.panelShowed(kPanelRate, "1020")); // 256 × 1000 ÷ 251 = 1019.92
    EXPECT_EQ(rig.view.progressMin, 0);
    EXPECT_EQ(rig.view.progressMax, 1000);
    // 0 at the start, then the bytes sent at each acknowledgement: the maximum is reached
    // exactly at the last one.
    EXPECT_EQ(rig.view.progressLog, (std::vector<std::int32_t>{0, 256, 512, 768, 1000}));
    EXPECT_EQ(rig.view.panels[kPanelBytes], "1000");
}

TEST(Flashing, SendAllDuringATransferStartsAgainAtTheFirstFile) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(256 * 5, 1));
    rig.slot(4, firmwarePath("firmware.pr"), pattern(300, 2));
    bool pressedAgain = false;
    rig.unit.ack = [&](std::uint8_t c, int n, std::uint8_t sum) {
        // At the third block of os.pr, Send all is pressed a second time, once only.
        if (c == kOs && n == 2 && !pressedAgain) {
            pressedAgain = true;
            rig.shared.requestSendAll();
        }
        return Bytes{0xA9, sum};
    };
    rig.run();

    EXPECT_EQ(rig.unit.fileStarts, (std::vector<std::uint8_t>{kOs, kOs, kFirmwarePr}));
    // After the restart os.pr goes out from its first byte; 5 × 256 bytes fill the blocks exactly,
    // so the image is the file with nothing after it.
    EXPECT_EQ(rig.unit.images[kOs], pattern(256 * 5, 1));
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File firmware.pr written"));
}

TEST(Flashing, TheViewIsToldWhereEachFileTransferBeginsAndEnds) {
    // The window draws its figures at a pace of its own in between: an end it is not told
    // of would leave the last figures of a file unshown.
    struct Case {
        const char *what;
        std::function<void(loader::ConnectionRequests &)> pressAtThirdBlock; // of os.pr
        int transferStarts;
    };
    // Starts expected: both files when nothing is pressed; only os.pr when Reboot or Disconnect
    // stops it; and os.pr, os.pr again and firmware.pr after a second Send all.
    const Case cases[] = {
        {"every file written", [](loader::ConnectionRequests &) {}, 2},
        {"Reboot during a file", [](loader::ConnectionRequests &s) { s.requestReboot(); }, 1},
        {"Send all during a file", [](loader::ConnectionRequests &s) { s.requestSendAll(); }, 3},
        {"Disconnect during a file", [](loader::ConnectionRequests &s) { s.requestDisconnect(); },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FlashRig rig;
        rig.slot(1, firmwarePath("os.pr"), pattern(256 * 5, 1));
        rig.slot(4, firmwarePath("firmware.pr"), pattern(300, 2));
        bool pressed = false;
        rig.unit.ack = [&](std::uint8_t command, int n, std::uint8_t sum) {
            if (command == kOs && n == 2 && !pressed) {
                pressed = true;
                c.pressAtThirdBlock(rig.shared);
            }
            return Bytes{0xA9, sum};
        };
        rig.run();
        ASSERT_FALSE(rig.view.passLimitHit);
        EXPECT_EQ(rig.view.transferStarts, c.transferStarts);
        // Counts writes to panels 2 and 3, and non-zero progress, made while no file's transfer
        // was open.
        EXPECT_EQ(rig.view.blockFiguresOutsideTransfer, 0);
        EXPECT_FALSE(rig.view.inTransfer) << "a file's transfer was left open";
    }
}

TEST(Flashing, PathEditedDuringSendAllCountsIfItsTurnHasNotCome) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(512, 1));
    rig.files.add(firmwarePath("late.bk"), pattern(40, 2));
    rig.unit.ack = [&](std::uint8_t c, int, std::uint8_t sum) {
        // Each os.pr acknowledgement sets slot 3 before its turn (slot 3 is flashed last), so its
        // path is read when that file starts, not when Send all was pressed.
        if (c == kOs)
            rig.view.slots[2] = firmwarePath("late.bk");
        return Bytes{0xA9, sum};
    };
    rig.run();
    EXPECT_TRUE(rig.view.panelShowed(kPanelFile, "File late.bk written"));
    // After the run, CurrentFirmwareFile and FileCommand hold the last file attempted, firmware.bk
    // with its late path.
    EXPECT_EQ(rig.shared.CurrentFirmwareFile, firmwarePath("late.bk"));
    EXPECT_EQ(rig.shared.FileCommand, kFirmwareBk);
}

TEST(Flashing, NoEchoLeavesTheLoaderWaitingAndIdleUntilAnotherRequest) {
    FlashRig rig;
    rig.slot(1, firmwarePath("os.pr"), pattern(10, 1));
    // The unit never echoes a file start, so the loader never leaves its wait for the echo.
    rig.unit.echo = [](std::uint8_t) { return Bytes{}; };
    rig.stopWhen = [&] { return rig.view.passes > 500; };
    rig.run();
    // 142 is os.pr's AwaitFileEcho, as LoaderStatesTest lists.
    EXPECT_EQ(rig.shared.LoaderState, 142);
    // Most passes were allowed to sleep, so the wait does not spin.
    EXPECT_GT(rig.view.waitingPasses, 450);
    EXPECT_TRUE(rig.unit.blocks.empty());
}

} // namespace
