#pragma once

#include "loader/FirmwareKinds.h"

#include <cstdint>
#include <string>

namespace loader {

// What a connection asks of the program that runs it: the settings it reads and the pass of
// the program's events between its steps.
class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;

    static constexpr std::uint32_t kNoWait = 0;

    // Index of the chosen link type: 0 UART, 1 Bluetooth, 2 WiFi (-1 when none).
    virtual int linkTypeIndex() const = 0;
    // The path given for `kind`'s file; a path with no regular file behind it is passed over.
    virtual std::string firmwarePath(const FirmwareKind &kind) const = 0;

    // Handles the pending events once. When `maxWaitMs` is not kNoWait and no event is
    // pending, first sleeps until one arrives (a byte, a click, a timer) or until
    // `maxWaitMs` has passed.
    virtual void processEvents(std::uint32_t maxWaitMs) = 0;
};

} // namespace loader
