#include "serial/PortList.h"

#include "serial/PortCandidates.h"

#include <QCollator>
#include <QLocale>
#include <QSerialPortInfo>

namespace serial {

namespace {

// Port names are ASCII; a fixed locale keeps their order the same on every computer.
QCollator portNameCollator() {
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

QString portNameOf(const QSerialPortInfo &info) {
#ifdef Q_OS_WIN
    return info.portName();
#else
    return info.systemLocation();
#endif
}

QList<PortEntry> presentPorts() {
    QList<PortEntry> candidates;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        candidates.append({portNameOf(info), info.description()});
#ifdef Q_OS_LINUX
    // Virtual ports of network bridges are symlinks to pseudo-terminals, which the system's
    // serial port list does not hold.
    candidates.append(pseudoTerminalLinksIn(QStringLiteral("/dev")));
#endif
    return arrangedPorts(candidates);
}

QString entryText(const PortEntry &entry) {
    if (entry.description.isEmpty())
        return entry.name;
    return entry.name + QStringLiteral(" (") + entry.description + QStringLiteral(")");
}

QString defaultPortName() {
#ifdef Q_OS_WIN
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyS2");
#endif
}

bool naturalLess(const QString &a, const QString &b) {
    if (const int order = portNameCollator().compare(a, b); order != 0)
        return order < 0;
    return a < b; // names equal in natural order ("COM3", "com3") still need a strict order
}

} // namespace serial
