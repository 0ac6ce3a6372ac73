#pragma once

#include "serial/MachineRegistry.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace serial {

// The FTDI adapters' driver on Windows keeps each adapter's latency timer in the registry,
// under FTDIBUS\<device>\<instance>\Device Parameters next to the adapter's PortName, and
// reads it when the port opens. At its default of 16 ms every acknowledgement of the unit
// waits for the timer; at 1 ms a transfer runs at close to the line's speed.
inline constexpr char kFtdiBusKey[] = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
inline constexpr char kFtdiParametersSubkey[] = "Device Parameters";
inline constexpr char kFtdiPortNameValue[] = "PortName";
inline constexpr char kFtdiLatencyTimerValue[] = "LatencyTimer";
inline constexpr std::uint32_t kLowestLatencyTimerMs = 1;

// The parameters key of the FTDI adapter whose PortName is `portName` ("COM5"; the case of
// the letters does not matter); none for a port of any other adapter.
std::optional<QString> ftdiParametersKey(MachineRegistry &registry, const QString &portName);

// The latency timer of the FTDI adapter of `portName`, in ms; none for other ports.
std::optional<std::uint32_t> ftdiLatencyTimerMs(MachineRegistry &registry, const QString &portName);

// Lowers an FTDI adapter's latency timer to 1 ms before its port opens and puts back the
// value it found once the port has closed, but only while the adapter still holds the 1 ms
// written here: a value someone else set meanwhile is theirs and stays.
class FtdiLatencyLowering {
public:
    enum class Outcome {
        NotFtdi,    // no adapter entry for the port: nothing to do
        AlreadyLow, // 1 ms (or below) already: nothing changed
        Lowered,    // set to 1 ms; restore() puts back foundMs()
        Refused,    // the key cannot be written (not an administrator): stays at foundMs()
    };

    explicit FtdiLatencyLowering(MachineRegistry &registry) : m_registry(registry) {}

    // Before the port opens. Forgets what an earlier call changed without restore().
    Outcome lower(const QString &portName);
    // The adapter's latency timer found by the last lower(), in ms (0 for NotFtdi).
    std::uint32_t foundMs() const { return m_foundMs; }
    // After the port has closed (or failed to open); does nothing a second time.
    void restore();

private:
    MachineRegistry &m_registry;
    std::optional<QString> m_loweredKey; // set while a value of ours is in the registry
    std::uint32_t m_foundMs = 0;
};

// Tells the user once per port and run: true the first time it is asked about `portName` in
// this process, false after that. Safe to call from any thread.
bool firstLatencyNoticeFor(const QString &portName);

// What the user can do when the latency timer of `portName` could not be lowered from
// `foundMs`: the exact fix, in one line that does not start with the port's name.
QString latencyTimerFix(const QString &portName, std::uint32_t foundMs);

} // namespace serial
