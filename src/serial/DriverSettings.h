#pragma once

#include <QSerialPort>

#include <memory>
#include <utility>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace serial {

// The system's handle of an open QSerialPort: a file descriptor, or a HANDLE on Windows.
using PortHandle = decltype(std::declval<const QSerialPort &>().handle());

#ifdef Q_OS_LINUX
// The settings a serial driver keeps for an open port beyond the line settings (TIOCGSERIAL).
using DriverSettings = serial_struct;
// Asks the driver to hand over received bytes at once instead of collecting them; a USB-serial
// adapter then runs its latency timer at 1 ms. An ordinary user may set it.
inline constexpr int kLowLatencyFlag = ASYNC_LOW_LATENCY;
#else
// No driver elsewhere is reached this way: the platform's access refuses every call.
struct DriverSettings {
    int flags = 0;
};
inline constexpr int kLowLatencyFlag = 1 << 13;
#endif

// Reads and writes a port's driver settings through the port's handle. A port that has none
// (a pseudo-terminal, a Bluetooth serial link) refuses both.
class DriverSettingsAccess {
public:
    virtual ~DriverSettingsAccess() = default;
    // False when the port refused; `settings` is then unspecified.
    virtual bool get(PortHandle port, DriverSettings &settings) = 0;
    // False when the port refused; the driver then kept its settings.
    virtual bool set(PortHandle port, const DriverSettings &settings) = 0;
};

// The system's calls on Linux; elsewhere an access that refuses every call.
std::unique_ptr<DriverSettingsAccess> makePlatformDriverSettingsAccess();

} // namespace serial
