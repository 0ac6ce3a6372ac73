#pragma once

#include "serial/PortList.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace serial {

// What is known of a present port beyond its name and description.
struct PortDetails {
    PortEntry entry;
    std::optional<std::uint16_t> vendorId; // of a USB adapter
    std::optional<std::uint16_t> productId;
    QString serialNumber; // of a USB adapter; may be empty
    // An FTDI adapter's latency timer now: the driver's on Linux, the registry's on Windows.
    std::optional<std::uint32_t> latencyTimerMs;
};

// presentPorts(), in its order, with their details.
QList<PortDetails> presentPortDetails();

// The latency timer of the FTDI adapter behind `portName` now, in ms; none for other ports.
std::optional<std::uint32_t> presentLatencyTimerMs(const QString &portName);

// The latency timer that Linux's FTDI driver shows for the tty of `portName` (a device path
// or a link to one) in `usbSerialDevices` (/sys/bus/usb-serial/devices); none for a tty
// that is not there.
std::optional<std::uint32_t> latencyTimerInSysfs(const QString &usbSerialDevices,
                                                 const QString &portName);

} // namespace serial
