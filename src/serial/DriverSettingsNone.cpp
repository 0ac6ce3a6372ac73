#include "serial/DriverSettings.h"

namespace serial {

namespace {

// Elsewhere an adapter's driver keeps its latency timer among its own port properties; the
// loader changes nothing there.
class NoDriverSettingsAccess final : public DriverSettingsAccess {
public:
    bool get(PortHandle, DriverSettings &) override { return false; }
    bool set(PortHandle, const DriverSettings &) override { return false; }
};

} // namespace

std::unique_ptr<DriverSettingsAccess> makePlatformDriverSettingsAccess() {
    return std::make_unique<NoDriverSettingsAccess>();
}

} // namespace serial
