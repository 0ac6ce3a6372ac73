// Read through the kernel's own terminal structure, which holds the exact bits per second
// also for rates without a speed constant; it clashes with the C library's <termios.h>.
#include "TerminalLine.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace unitsim {

namespace {

int dataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

Parity parityOf(tcflag_t cflag) {
    if (!(cflag & PARENB))
        return Parity::None;
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? Parity::Mark : Parity::Space;
    return (cflag & PARODD) ? Parity::Odd : Parity::Even;
}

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
    line.dataBits = dataBitsOf(settings.c_cflag);
    line.parity = parityOf(settings.c_cflag);
    line.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
    line.flowControl = flowControlOf(settings);
    line.raw = isRaw(settings);
    return line;
}

} // namespace unitsim
