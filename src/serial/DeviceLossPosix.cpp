#include "serial/DeviceLoss.h"

#include <QSocketNotifier>

#include <poll.h>

namespace serial::device_loss {

namespace {

// A hung-up line reads as end of data, which QSerialPort reports with whatever reason the
// system gave last; this says what happened instead.
const char *const kDeviceHungUp = "The device has been disconnected";

bool hungUp(int descriptor) {
    pollfd line{descriptor, POLLIN | POLLOUT, 0};
    if (::poll(&line, 1, 0) < 0)
        return false;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

bool meansDeviceGone(QSerialPort::SerialPortError error) {
    return isDeviceFailure(error);
}

bool outputQueueMerelyFull(QSerialPort &port) {
    // A full output queue is reported like a resource failure; a device that is still there
    // shows no hang-up.
    return !hungUp(port.handle());
}

QString lossReason(QSerialPort &port, QSerialPort::SerialPortError) {
    if (hungUp(port.handle()))
        return QString::fromLatin1(kDeviceHungUp);
    return port.errorString();
}

void stopWatching(QSerialPort &port) {
    // QSerialPort watches the device through notifiers of its own; a hung-up device keeps
    // them firing at every event pass until the port is closed.
    const auto notifiers = port.findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly);
    for (QSocketNotifier *notifier : notifiers)
        notifier->setEnabled(false);
}

} // namespace serial::device_loss
