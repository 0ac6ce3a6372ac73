#pragma once

#include <atomic>

namespace flash {

// Ctrl-C (SIGINT) and SIGTERM only raise a flag; each unit's job sees it within one event
// pass, closes its port and reports itself interrupted.
void installStopSignalHandlers();
// Raised by those signals (and by tests).
std::atomic<bool> &stopFlag();

} // namespace flash
