#include "serial/DeviceIdentity.h"

namespace serial {

QString deviceIdentity(const QString &portName) {
    // `\\.\COM3` is the device namespace's spelling of COM3; names ignore case.
    static const QString kDevicePrefix = QStringLiteral("\\\\.\\");
    QString name = portName.trimmed();
    if (name.startsWith(kDevicePrefix))
        name = name.mid(kDevicePrefix.size());
    return name.toUpper();
}

} // namespace serial
