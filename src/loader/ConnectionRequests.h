#pragma once

#include "loader/LoaderStates.h"

#include <cstdint>
#include <optional>
#include <string>

namespace loader {

// What the buttons ask of a running connection (LoaderState and StopRequested), read at its
// next iteration, and the file it has in hand. The window's handlers, or an operator without
// the window, make requests and ask questions by name, never by number.
struct ConnectionRequests {
    std::int32_t LoaderState = 0;
    bool StopRequested = false;
    // The file in hand and its command byte; kept after the connection ends.
    std::string CurrentFirmwareFile;
    std::uint8_t FileCommand = 0;

    // The requests of the buttons Send all, Reboot and Disconnect.
    void requestSendAll() { LoaderState = states::kSendAll; }
    void requestReboot() { LoaderState = states::kReboot; }
    void requestDisconnect() { StopRequested = true; }
    // Writes `kind`'s file afresh, from its start, and the files after it.
    void requestFileStart(const FirmwareKind &kind) {
        LoaderState = states::stateOf(kind, states::FileStep::StartFile);
    }

    // The boot announcement has been answered and nothing has been asked since.
    bool isReady() const { return LoaderState == states::kReady; }
    // At rest after the last file or the reboot request.
    bool isIdle() const { return LoaderState == states::kIdle; }
    bool isAwaitingBootAnnouncement() const {
        return LoaderState == states::kAwaitBootAnnouncement;
    }
    // Which file is being written, and which step of it; nothing outside the files.
    std::optional<states::FileState> fileState() const { return states::fileStateOf(LoaderState); }
    bool isWritingFile() const { return fileState().has_value(); }
    // The file whose command byte is in hand, or nothing before the first file start.
    const FirmwareKind *fileInHand() const { return firmwareKindOfCommand(FileCommand); }
};

} // namespace loader
