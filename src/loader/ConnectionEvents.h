#pragma once

#include "loader/FileOutcome.h"

#include <cstdint>
#include <string>

namespace loader {

// What a connection reports as it goes, in the order it happens. Programs render these
// (the window as its status panels, the command line as its own lines); nobody reads the
// texts another one made. Every call comes on the connection's own thread. Each does
// nothing unless a listener overrides it, so a listener names only what it uses.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;

    // The connection has begun; the port is not open yet.
    virtual void connectionStarted() {}
    // An opening failed and the retry pause is over; `attempts` counts the failures so far.
    virtual void openingFailed(std::int32_t /*attempts*/, const std::string & /*reason*/) {}
    // The opening loop is over: the port is open, or the connection was stopped first.
    virtual void openingEnded(bool /*opened*/) {}
    // At the start of every pass once the port is open: the state and the bytes received
    // since the opening. Both may be unchanged since the last pass.
    virtual void passStarted(std::int32_t /*state*/, std::uint32_t /*totalReceived*/) {}
    // The unit's boot announcement has been answered with the boot-mode reply.
    virtual void bootModeAnswered() {}
    // A file's start was requested from the unit; `command` is its command byte.
    virtual void fileStarted(const std::string & /*path*/, std::uint8_t /*command*/,
                             std::uint64_t /*sizeBytes*/) {}
    // A block has been sent; `position` is the file position after it.
    virtual void blockSent(std::uint64_t /*position*/) {}
    // The unit acknowledged the block that ends at `position` (its checksum byte still to
    // be checked); `bytesPerSecond` is the file's rate so far.
    virtual void blockAcknowledged(std::uint64_t /*position*/, std::int64_t /*bytesPerSecond*/) {}
    // The file could not be loaded when its turn came; fileEnded() follows. `detail` goes
    // with `outcome` (see FileOutcome); fileReason() makes the whole reason of them.
    virtual void fileNotLoaded(const std::string & /*path*/, FileOutcome /*outcome*/,
                               const std::string & /*detail*/) {}
    virtual void fileEnded(const std::string & /*path*/, FileOutcome /*outcome*/,
                           const std::string & /*detail*/) {}
    // The reboot request has been handed to the port.
    virtual void rebootRequested() {}
    // The connection is over and the port closed.
    virtual void connectionEnded() {}
};

} // namespace loader
