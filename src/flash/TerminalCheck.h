#pragma once

#include <cstdio>

namespace flash {

// Whether `stream` goes to a terminal (a console window on Windows).
bool isTerminal(std::FILE *stream);

} // namespace flash
