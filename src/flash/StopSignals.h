#pragma once

#include <atomic>

namespace flash {

// Ctrl-C and the system's requests to stop (SIGINT and SIGTERM; on Windows also Ctrl-Break
// and the console window closing) only raise a flag; each unit's job sees it within one
// event pass, closes its port and reports itself interrupted.
void installStopSignalHandlers();
// Raised by those signals (and by tests).
std::atomic<bool> &stopFlag();
// Called once the run has closed every port. Windows ends the program as soon as a closing
// console's handler returns, so that handler waits for this (for a few seconds at most).
void reportPortsClosed();

} // namespace flash
