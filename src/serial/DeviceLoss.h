#pragma once

#include <QSerialPort>
#include <QString>

// How a device that went away while its port was open (an adapter pulled out, a line hung up)
// shows itself to QSerialPort differs by system; each system answers here in a file of its
// own. On POSIX systems the line hangs up, and QSerialPort keeps being woken by it; on Windows
// the port's pending reads and writes fail with a resource or permission error.
namespace serial::device_loss {

// Errors after which a device cannot be used on any system (pulled out, hung up, taken away).
inline bool isDeviceFailure(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
        return true;
    default:
        return false;
    }
}

// Whether `error`, reported while the port is open, means that its device is gone.
bool meansDeviceGone(QSerialPort::SerialPortError error);

// Whether a resource error reported while bytes were handed over only means that the
// driver's output queue is full: the device is still there and the bytes go out later.
bool outputQueueMerelyFull(QSerialPort &port);

// The reason to report for the loss that `error` announced.
QString lossReason(QSerialPort &port, QSerialPort::SerialPortError error);

// Stops QSerialPort watching a device that is gone, so that it does not wake the event loop
// again and again until the port is closed.
void stopWatching(QSerialPort &port);

} // namespace serial::device_loss
