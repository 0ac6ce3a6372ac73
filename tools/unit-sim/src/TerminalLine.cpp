// Read through the kernel's own terminal structure, which holds the exact bits per second
// also for rates without a speed constant; it clashes with the C library's <termios.h>.
#include "TerminalLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace unitsim {

namespace {

FlowControl flowControlOf(const termios2 &settings) {
    const bool hardware = settings.c_cflag & CRTSCTS;
    const bool software = settings.c_iflag & (IXON | IXOFF);
    if (hardware && software)
        return FlowControl::HardwareAndSoftware;
    if (hardware)
        return FlowControl::Hardware;
    return software ? FlowControl::Software : FlowControl::None;
}

bool isRaw(const termios2 &settings) {
    const bool editsInput = settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    const bool translatesInput = settings.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL);
    const bool translatesOutput = settings.c_oflag & OPOST;
    return !editsInput && !translatesInput && !translatesOutput;
}

} // namespace

std::optional<LineSettings> readLineSettings(int fd) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return std::nullopt;
    LineSettings line;
    line.baudRate = static_cast<std::uint32_t>(settings.c_ospeed);
    // The data bits and the parity keep their defaults, 8 and none: a pseudo-terminal's driver
    // forces them, whatever the program on the other side sets.
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    line.flowControl = flowControlOf(settings);
    line.raw = isRaw(settings);
    return line;
}

} // namespace unitsim
