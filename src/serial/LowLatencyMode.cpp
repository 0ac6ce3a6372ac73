#include "serial/LowLatencyMode.h"

#include <utility>

namespace serial {

LowLatencyMode::LowLatencyMode(std::unique_ptr<DriverSettingsAccess> access,
                               std::unique_ptr<MachineRegistry> registry)
    : m_access(std::move(access)), m_registry(std::move(registry)), m_adapterTimer(*m_registry) {}

FtdiLatencyLowering::Outcome LowLatencyMode::lowerAdapterTimer(const QString &portName) {
    // A lowering not put back yet (a closing missed) is put back before the next one.
    m_adapterTimer.restore();
    return m_adapterTimer.lower(portName);
}

void LowLatencyMode::restoreAdapterTimer() {
    m_adapterTimer.restore();
}

void LowLatencyMode::switchOn(PortHandle port) {
    m_found.reset();
    DriverSettings found{};
    if (!m_access->get(port, found) || (found.flags & kLowLatencyFlag) != 0)
        return;
    // Every other field goes back as read: the USB-serial core refuses an ordinary user who
    // changes the close delays, and a driver may take a changed divisor as a new speed.
    DriverSettings lowLatency = found;
    lowLatency.flags |= kLowLatencyFlag;
    if (!m_access->set(port, lowLatency))
        return;
    m_port = port;
    m_found = found;
}

void LowLatencyMode::restore() {
    if (!m_found)
        return;
    const DriverSettings found = *m_found;
    m_found.reset();
    m_access->set(m_port, found);
}

void LowLatencyMode::forget() {
    m_found.reset();
}

} // namespace serial
