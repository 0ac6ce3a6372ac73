#pragma once

#include "serial/DriverSettings.h"
#include "serial/FtdiLatencyTimer.h"
#include "serial/MachineRegistry.h"

#include <QSerialPort>

#include <memory>
#include <optional>

namespace serial {

// Turns on a port's low-latency mode while it is open and puts back the driver's settings it
// found when it closes. A USB-serial adapter otherwise holds a short reply until its latency
// timer runs out (16 ms by default), far longer than a block takes on the line. A port that
// refuses, or a driver that ignores the flag, is normal: the port works as before. An FTDI
// adapter on Windows keeps its timer in the registry instead, read by its driver when the
// port opens: it is lowered before the opening and put back after the closing.
class LowLatencyMode {
public:
    explicit LowLatencyMode(std::unique_ptr<DriverSettingsAccess> access,
                            std::unique_ptr<MachineRegistry> registry = makePlatformRegistry());

    // Before the port named `portName` opens.
    FtdiLatencyLowering::Outcome lowerAdapterTimer(const QString &portName);
    // The adapter's timer found by lowerAdapterTimer(), in ms.
    std::uint32_t adapterTimerFoundMs() const { return m_adapterTimer.foundMs(); }
    // After the port has closed, or failed to open: puts back what lowerAdapterTimer() changed.
    void restoreAdapterTimer();

    // Right after the port opened. Changes nothing but the low-latency flag, and nothing at all
    // when the flag is set already.
    void switchOn(PortHandle port);
    // While the port is still open, before it closes: writes back what switchOn() found, if
    // it changed it. A refusal (the device is gone) is ignored.
    void restore();
    // The port closed without restore() (its handle is no longer valid): nothing to put back.
    void forget();

private:
    std::unique_ptr<DriverSettingsAccess> m_access;
    std::unique_ptr<MachineRegistry> m_registry;
    FtdiLatencyLowering m_adapterTimer;
    PortHandle m_port{};
    // The settings found at switchOn(), kept only when the flag was added to them.
    std::optional<DriverSettings> m_found;
};

} // namespace serial
