#pragma once

#include <cstddef>
#include <cstdio>

namespace flash {

// Whether `stream` goes to a terminal on which lines can be redrawn in place with escape
// sequences. On Windows that is a console window whose processing of escape sequences this
// switches on; a console that refuses it, and any other stream, gets plain lines.
bool canRedrawInPlace(std::FILE *stream);

// How many columns the terminal that `stream` goes to has now; 0 when unknown.
std::size_t terminalColumns(std::FILE *stream);

} // namespace flash
