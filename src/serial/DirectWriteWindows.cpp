#include "serial/DirectWrite.h"

namespace serial::direct_write {

// QSerialPort writes with overlapped I/O on Windows and wakes no loop on its own: its path
// stays.
std::size_t handOver(QSerialPort &, std::span<const std::uint8_t>) {
    return 0;
}

} // namespace serial::direct_write
