#pragma once

#include <QSerialPort>

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes handed to the driver straight through the port's handle, where the system allows it
// without waiting. QSerialPort's own write switches its write notifier on and, once the bytes
// are out, off again; with the default event dispatcher on Linux each switch wakes the event
// loop for another pass, twice for every block of a transfer. Each system answers here in a
// file of its own.
namespace serial::direct_write {

// Writes what the driver takes at once, when nothing waits in QSerialPort's queue before it:
// the count handed over, 0 when none was (the rest goes through QSerialPort, which also
// reports a refusal as it always does).
std::size_t handOver(QSerialPort &port, std::span<const std::uint8_t> bytes);

} // namespace serial::direct_write
