#pragma once

#include <QString>

namespace serial {

// What a port's name stands for on this system, so that two names of one device compare
// equal: a symlink and its target (`/dev/serial/by-id/...` and `/dev/ttyUSB0`), `COM3` and
// `\\.\COM3`. A device that is not there yet is named by where its name leads.
QString deviceIdentity(const QString &portName);

} // namespace serial
