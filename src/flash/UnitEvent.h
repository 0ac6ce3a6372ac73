#pragma once

#include <cstdint>
#include <string>

namespace flash {

// What happened to one unit, as the output renders it. Made on the unit's thread, rendered on
// the main thread.
struct UnitEvent {
    enum class Kind {
        Connected,   // the port is open; the unit's boot announcement is awaited
        BootMode,    // the announcement has been answered
        FileStarted, // `file`, `sizeBytes`
        Progress,    // `bytes` of `sizeBytes` acknowledged so far at `rate`
        FileWritten, // `bytes` (the file's size) at `rate`, after `attempts` file starts
        FileRetry,   // `file` acknowledged with a wrong checksum (`reason`) starts again as
                     // attempt `attempts`
        FileFailed,  // `bytes` acknowledged before it failed, and `reason`
        Rebooted,    // the reboot request has been sent
        Done,        // every given file written (and the reboot request sent, when asked)
        Failed,      // `reason`; the port is closed
        // The port's adapter keeps its `latencyTimerMs`, as the program may not lower it;
        // `reason` is the fix. Once per port and run.
        LatencyTimerKept,
    };

    int station = 0;  // from 1, in the order of --port
    int sequence = 1; // the n-th unit at that station, from 1
    std::string port; // as given
    Kind kind = Kind::Connected;
    std::string file; // "os.pr", "firmware.pr", ... for file events
    std::uint64_t bytes = 0;
    std::uint64_t sizeBytes = 0;
    std::int64_t rate = 0; // bytes per second
    int attempts = 0;      // of the file: starts sent so far
    std::string reason;
    std::uint32_t latencyTimerMs = 0;
};

// "connected", "boot-mode", "file-started", "progress", "file-written", "file-retry",
// "file-failed", "rebooted", "done", "failed", "latency-timer-kept": the event names of the
// --json output.
const char *eventName(UnitEvent::Kind kind);

} // namespace flash
