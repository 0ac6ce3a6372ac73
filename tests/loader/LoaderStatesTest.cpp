// The state numbers are shown in status panel 4: the named steps and requests must give
// exactly the numbers the technician knows.

#include "loader/LoaderStates.h"
#include "loader/ConnectionRequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using loader::states::FileStep;

TEST(LoaderStates, EachFileWalksItsNumbersInTheWritingOrder) {
    struct Expected {
        const char *fileName;
        std::uint8_t command;
        int slot;
        std::vector<std::int32_t> stepStates; // StartFile .. FileFailed
        std::int32_t after;
    };
    // Each file has a band of ten numbers starting at 140 + 10 × its place in the order; its steps
    // sit at offsets 0, 2, 3, 4, 6 and 7, and stateAfter gives the next file's StartFile, or Idle
    // after the last file.
    const Expected expected[] = {
        {"os.pr", 0xA4, 1, {140, 142, 143, 144, 146, 147}, 150},
        {"firmware.pr", 0xA5, 4, {150, 152, 153, 154, 156, 157}, 160},
        {"firmware.rs", 0xA6, 2, {160, 162, 163, 164, 166, 167}, 170},
        {"firmware.bk", 0xA7, 3, {170, 172, 173, 174, 176, 177}, loader::states::kIdle},
    };
    const FileStep steps[] = {FileStep::StartFile,   FileStep::AwaitFileEcho,
                              FileStep::SendBlock,   FileStep::AwaitBlockAck,
                              FileStep::FileWritten, FileStep::FileFailed};
    // The table must cover every kind, four in all, in the same order as kFirmwareKinds.
    ASSERT_EQ(loader::kFirmwareKinds.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const loader::FirmwareKind &kind = loader::kFirmwareKinds[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.fileName);
        EXPECT_EQ(std::string(kind.fileName), e.fileName);
        EXPECT_EQ(kind.command, e.command);
        // Both lookups return a pointer into kFirmwareKinds, so they are compared by address.
        EXPECT_EQ(loader::firmwareKindInSlot(e.slot), &kind);
        EXPECT_EQ(loader::firmwareKindOfCommand(e.command), &kind);
        for (std::size_t s = 0; s < std::size(steps); ++s) {
            const std::int32_t state = loader::states::stateOf(kind, steps[s]);
            EXPECT_EQ(state, e.stepStates[s]);
            // Each state number must decode back to the same kind and step.
            const auto decoded = loader::states::fileStateOf(state);
            ASSERT_TRUE(decoded.has_value()) << state;
            EXPECT_EQ(decoded->kind, &kind);
            EXPECT_EQ(decoded->step, steps[s]);
        }
        EXPECT_EQ(loader::states::stateAfter(kind), e.after);
    }
    // Numbers just outside 140..179, the reboot state 250 and the 998..1000 states decode to no
    // file state; slot 0 and command 0xA8 have no kind.
    for (const std::int32_t outside : {-1, 0, 139, 180, 250, 998, 999, 1000})
        EXPECT_FALSE(loader::states::fileStateOf(outside).has_value()) << outside;
    EXPECT_EQ(loader::firmwareKindInSlot(0), nullptr);
    EXPECT_EQ(loader::firmwareKindOfCommand(0xA8), nullptr);
}

TEST(LoaderStates, RequestsAndQuestionsByName) {
    loader::ConnectionRequests shared;
    // A freshly made ConnectionRequests already counts as ready.
    EXPECT_TRUE(shared.isReady());
    shared.requestSendAll();
    EXPECT_EQ(shared.LoaderState, 140);
    ASSERT_TRUE(shared.fileState().has_value());
    EXPECT_EQ(shared.fileState()->step, FileStep::StartFile);
    EXPECT_TRUE(shared.isWritingFile());
    // requestFileStart goes straight to the given file's StartFile: 160 for firmware.rs.
    shared.requestFileStart(*loader::firmwareKindInSlot(2)); // firmware.rs
    EXPECT_EQ(shared.LoaderState, 160);
    shared.requestReboot();
    EXPECT_EQ(shared.LoaderState, 250);
    EXPECT_FALSE(shared.isWritingFile());
    // Idle and the wait for the boot announcement are set directly by number here.
    shared.LoaderState = 1000;
    EXPECT_TRUE(shared.isIdle());
    shared.LoaderState = 999;
    EXPECT_TRUE(shared.isAwaitingBootAnnouncement());
    EXPECT_FALSE(shared.StopRequested);
    shared.requestDisconnect();
    EXPECT_TRUE(shared.StopRequested);
    // fileInHand follows FileCommand, not LoaderState: it is null with the command a new object
    // starts with, and 0xA6 gives firmware.rs.
    EXPECT_EQ(shared.fileInHand(), nullptr);
    shared.FileCommand = 0xA6;
    ASSERT_NE(shared.fileInHand(), nullptr);
    EXPECT_EQ(std::string(shared.fileInHand()->fileName), "firmware.rs");
}

} // namespace
