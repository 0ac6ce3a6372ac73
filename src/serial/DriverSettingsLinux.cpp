/*
 * Implements the driver settings access on Linux with the serial ioctls: TIOCGSERIAL reads the
 * settings and TIOCSSERIAL writes them, and each reports success only when ioctl returns 0.
 */
#include "serial/DriverSettings.h"

#include <sys/ioctl.h>

namespace serial {

namespace {

class LinuxDriverSettingsAccess final : public DriverSettingsAccess {
public:
    bool get(PortHandle port, DriverSettings &settings) override {
        return ::ioctl(port, TIOCGSERIAL, &settings) == 0;
    }

    bool set(PortHandle port, const DriverSettings &settings) override {
        return ::ioctl(port, TIOCSSERIAL, &settings) == 0;
    }
};

} // namespace

std::unique_ptr<DriverSettingsAccess> makePlatformDriverSettingsAccess() {
    return std::make_unique<LinuxDriverSettingsAccess>();
}

} // namespace serial
