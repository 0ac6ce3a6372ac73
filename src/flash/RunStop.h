#pragma once

#include <atomic>

namespace flash {

// Why the units stop before their end: Ctrl-C or SIGTERM (raised by a signal handler), or a
// unit log line that could not be written, after which the run must not go on unrecorded.
struct RunStop {
    explicit RunStop(const std::atomic<bool> &signalled) : signalled(signalled) {}

    bool requested() const { return signalled.load() || logFailed.load(); }

    const std::atomic<bool> &signalled;
    std::atomic<bool> logFailed{false};
};

} // namespace flash
