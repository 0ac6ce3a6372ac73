/*
 * Writes straight to the port's file descriptor in one call, retrying only a write that a signal
 * interrupted.
 */
#include "serial/DirectWrite.h"

#include <cerrno>
#include <unistd.h>

namespace serial::direct_write {

std::size_t handOver(QSerialPort &port, std::span<const std::uint8_t> bytes) {
    if (port.bytesToWrite() > 0 || port.handle() < 0)
        return 0; // queued bytes go first, in order
    ssize_t written;
    do {
        written = ::write(port.handle(), bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    // Any error other than EINTR, or nothing written, yields 0, so the whole span then goes
    // through QSerialPort.
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

} // namespace serial::direct_write
