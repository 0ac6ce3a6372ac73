/*
 * Asks the terminal driver: any tty counts as redrawable, and its width comes from TIOCGWINSZ.
 */
#include "flash/TerminalCheck.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace flash {

bool canRedrawInPlace(std::FILE *stream) {
    return ::isatty(::fileno(stream)) != 0;
}

std::size_t terminalColumns(std::FILE *stream) {
    winsize size{};
    // On a pipe or file the ioctl fails, and 0 means unknown.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace flash
