#include "flash/StopSignals.h"

#include <csignal>

namespace flash {

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void raiseStopFlag(int) {
    g_stopRequested.store(true);
}

} // namespace

void installStopSignalHandlers() {
    std::signal(SIGINT, raiseStopFlag);
    std::signal(SIGTERM, raiseStopFlag);
}

std::atomic<bool> &stopFlag() {
    return g_stopRequested;
}

void reportPortsClosed() {
    // A signal handler returns at once and the run ends the program itself.
}

} // namespace flash
