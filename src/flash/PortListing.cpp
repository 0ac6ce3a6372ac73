/*
 * Formats serial port details one line per port in the order given, as plain text or compact JSON,
 * leaving out whatever is not known for a port.
 */
#include "flash/PortListing.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace flash {

namespace {

QString hexId(std::uint16_t id) {
    // Four lowercase hex digits, zero-padded: 0x403 gives "0403", 0x6001 gives "6001".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

std::string jsonLine(const serial::PortDetails &port) {
    QJsonObject object;
    object.insert(QStringLiteral("port"), port.entry.name);
    if (!port.entry.description.isEmpty())
        object.insert(QStringLiteral("description"), port.entry.description);
    if (port.vendorId)
        object.insert(QStringLiteral("vendor"), hexId(*port.vendorId));
    if (port.productId)
        object.insert(QStringLiteral("product"), hexId(*port.productId));
    if (!port.serialNumber.isEmpty())
        object.insert(QStringLiteral("serial"), port.serialNumber);
    // The test is for presence, so a known timer of 0 ms is still written.
    if (port.latencyTimerMs)
        object.insert(QStringLiteral("latency"), static_cast<qint64>(*port.latencyTimerMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

std::string plainLine(const serial::PortDetails &port) {
    QString line = serial::entryText(port.entry);
    // Plain text shows the USB pair only when both ids are known; JSON lists each id that is.
    if (port.vendorId && port.productId)
        line += QStringLiteral(", USB %1:%2").arg(hexId(*port.vendorId), hexId(*port.productId));
    if (!port.serialNumber.isEmpty())
        line += QStringLiteral(", serial ") + port.serialNumber;
    if (port.latencyTimerMs)
        line += QStringLiteral(", latency timer %1 ms").arg(*port.latencyTimerMs);
    return line.toStdString() + "\n";
}

} // namespace

std::string portListing(const QList<serial::PortDetails> &ports, bool json) {
    std::string text;
    for (const serial::PortDetails &port : ports)
        text += json ? jsonLine(port) : plainLine(port);
    return text;
}

} // namespace flash
