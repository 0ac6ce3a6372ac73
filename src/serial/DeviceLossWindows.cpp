#include "serial/DeviceLoss.h"

namespace serial::device_loss {

namespace {

// The words the POSIX systems report for a hung-up line, so that a pulled adapter reads the
// same on every system.
const char *const kDeviceDisconnected = "The device has been disconnected";

} // namespace

bool meansDeviceGone(QSerialPort::SerialPortError error) {
    // Some of the ways a device vanishes come as an unknown error (see lossReason()). After
    // any failed read or write QSerialPort waits on the device no more, so the port could not
    // receive again either way.
    return isDeviceFailure(error) || error == QSerialPort::UnknownError;
}

bool outputQueueMerelyFull(QSerialPort &) {
    // Windows queues every write in QSerialPort's own buffer and reports no full queue: a
    // resource error while writing means the write failed.
    return false;
}

QString lossReason(QSerialPort &port, QSerialPort::SerialPortError error) {
    // A pulled USB adapter fails the port's pending reads and writes with "access denied" (a
    // permission error), "device removed", "operation aborted" or "bad command" (a resource
    // error), or "a device attached to the system is not functioning" (an unknown error;
    // under wine a vanished pseudo-terminal gives "broken pipe", also unknown). The system's
    // words for these do not say that the device is gone.
    switch (error) {
    case QSerialPort::PermissionError:
    case QSerialPort::ResourceError:
    case QSerialPort::UnknownError:
        return QString::fromLatin1(kDeviceDisconnected);
    default:
        return port.errorString();
    }
}

void stopWatching(QSerialPort &) {
    // After a failed read or write QSerialPort starts no new wait on the device, so nothing
    // keeps waking the event loop.
}

} // namespace serial::device_loss
