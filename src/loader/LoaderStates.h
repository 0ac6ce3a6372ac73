#pragma once

#include "loader/FirmwareKinds.h"

#include <cstdint>
#include <optional>

// The numbers of LoaderState. They are shown in status panel 4, so they are part of what
// the technician sees and must stay as they are. Nothing outside this file does arithmetic
// on them.
namespace loader::states {

inline constexpr std::int32_t kReady = 0;
inline constexpr std::int32_t kReboot = 250;
inline constexpr std::int32_t kAnswerBootMode = 998;
inline constexpr std::int32_t kAwaitBootAnnouncement = 999;
inline constexpr std::int32_t kIdle = 1000;

// The steps of writing one file, numbered from the file's base state; 1 and 5 are not used.
enum class FileStep : std::int32_t {
    StartFile = 0,
    AwaitFileEcho = 2,
    SendBlock = 3,
    AwaitBlockAck = 4,
    FileWritten = 6,
    FileFailed = 7,
};

// Which file and which step of it a state is.
struct FileState {
    const FirmwareKind *kind;
    FileStep step;
};

// The state of `step` of `kind`'s file.
constexpr std::int32_t stateOf(const FirmwareKind &kind, FileStep step) {
    return kind.baseState + static_cast<std::int32_t>(step);
}

// Send all starts the first file.
inline constexpr std::int32_t kSendAll = stateOf(kFirmwareKinds.front(), FileStep::StartFile);

// The state after `kind`'s file has ended: the next file's start, or Idle after the last.
constexpr std::int32_t stateAfter(const FirmwareKind &kind) {
    const FirmwareKind *next = nextFirmwareKind(kind);
    return next != nullptr ? stateOf(*next, FileStep::StartFile) : kIdle;
}

// The file and the step that `state` is, or nothing for a state outside the files. Each file
// owns ten numbers from its base state; an unused one yields a step that does nothing.
constexpr std::optional<FileState> fileStateOf(std::int32_t state) {
    constexpr std::int32_t kFileStateSpan = 10;
    for (const FirmwareKind &kind : kFirmwareKinds) {
        if (state >= kind.baseState && state < kind.baseState + kFileStateSpan)
            return FileState{&kind, static_cast<FileStep>(state - kind.baseState)};
    }
    return std::nullopt;
}

} // namespace loader::states
