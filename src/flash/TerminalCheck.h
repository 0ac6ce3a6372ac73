#pragma once

#include <cstddef>
#include <cstdio>

namespace flash {

// Whether `stream` goes to a terminal (a console window on Windows).
bool isTerminal(std::FILE *stream);

// How many columns the terminal that `stream` goes to has now; 0 when unknown.
std::size_t terminalColumns(std::FILE *stream);

} // namespace flash
