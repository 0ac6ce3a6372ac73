#pragma once

#include <vector>

namespace unitsim {

// The signals that steer the unit-sim program (SIGINT, SIGTERM, SIGHUP end it; SIGUSR1
// announces), turned into bytes on a pipe so that the main loop can wait for them with poll().
// A closed standard output (SIGPIPE) is ignored. For the one program; not thread-safe.
bool installProgramSignals();
int programSignalFd(); // readable when a signal has come
std::vector<int> takeProgramSignals();

} // namespace unitsim
