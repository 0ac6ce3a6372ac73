/*
 * Joins the present port list with QSerialPortInfo's USB identifiers, matched by port name, and
 * adds each port's latency timer. On Linux the timer comes from the usb-serial devices in sysfs;
 * elsewhere it comes from the FTDI registry entries.
 */
#include "serial/PortDetails.h"

#include "serial/FtdiLatencyTimer.h"
#include "serial/MachineRegistry.h"
#include "serial/PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace serial {

namespace {

// A timer above this is not one the driver would hold: the file is something else.
constexpr std::uint32_t kLongestLatencyTimerMs = 255;

} // namespace

QList<PortDetails> presentPortDetails() {
    QHash<QString, QSerialPortInfo> infos;
    // Keyed by the same name that presentPorts() uses, so a pseudo-terminal link with no info
    // keeps its identifiers empty.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        infos.insert(portNameOf(info), info);
    QList<PortDetails> ports;
    for (const PortEntry &entry : presentPorts()) {
        PortDetails details;
        details.entry = entry;
        if (const auto info = infos.constFind(entry.name); info != infos.cend()) {
            if (info->hasVendorIdentifier())
                details.vendorId = info->vendorIdentifier();
            if (info->hasProductIdentifier())
                details.productId = info->productIdentifier();
            details.serialNumber = info->serialNumber();
        }
        details.latencyTimerMs = presentLatencyTimerMs(entry.name);
        ports.append(details);
    }
    return ports;
}

std::optional<std::uint32_t> presentLatencyTimerMs(const QString &portName) {
#ifdef Q_OS_LINUX
    return latencyTimerInSysfs(QStringLiteral("/sys/bus/usb-serial/devices"), portName);
#else
    // Makes a fresh registry for each call; outside Windows that registry holds no key, so the
    // result is none.
    return ftdiLatencyTimerMs(*makePlatformRegistry(), portName);
#endif
}

std::optional<std::uint32_t> latencyTimerInSysfs(const QString &usbSerialDevices,
                                                 const QString &portName) {
    // Follows links, so a link in /dev/serial resolves to its ttyUSB device; an empty result falls
    // back to the name as given.
    const QString device = QFileInfo(portName).canonicalFilePath();
    const QString tty = QFileInfo(device.isEmpty() ? portName : device).fileName();
    if (tty.isEmpty())
        return {};
    QFile file(QDir(usbSerialDevices).filePath(tty + QStringLiteral("/latency_timer")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool number = false;
    // Reads at most 15 bytes of the first line; "16\n" trims to 16, while text or 300 gives none.
    const uint value = QString::fromLatin1(file.readLine(16)).trimmed().toUInt(&number);
    if (!number || value > kLongestLatencyTimerMs)
        return {};
    return value;
}

} // namespace serial
