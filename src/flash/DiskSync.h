#pragma once

#include <string>

namespace flash {

// Has the system write what was written to the open file `descriptor` through to the disk
// (as the C runtime numbers files), so that a crash or a power cut after the return loses
// none of it. False with `error` when the system could not.
bool syncToDisk(int descriptor, std::string &error);

} // namespace flash
