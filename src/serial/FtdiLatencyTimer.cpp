/*
 * Finds an FTDI adapter's registry entry by scanning every device and instance under the bus key
 * for a PortName that matches the port. It then reads, lowers and puts back that entry's
 * LatencyTimer value. FtdiLatencyLowering keeps the key it wrote and the value it found, so
 * restore() touches only what the latest lower() changed. A set shared by the whole process
 * remembers which ports have already had a notice.
 */
#include "serial/FtdiLatencyTimer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace serial {

namespace {

QString subkey(const QString &key, const QString &name) {
    return key + QLatin1Char('\\') + name;
}

// A port may be named by its device path, "\\.\COM10", as well as by "COM10".
QString withoutDevicePrefix(const QString &portName) {
    const QLatin1String devicePrefix("\\\\.\\");
    return portName.startsWith(devicePrefix) ? portName.mid(devicePrefix.size()) : portName;
}

} // namespace

std::optional<QString> ftdiParametersKey(MachineRegistry &registry, const QString &portName) {
    const QString port = withoutDevicePrefix(portName);
    const QString bus = QString::fromLatin1(kFtdiBusKey);
    for (const QString &device : registry.subkeys(bus)) {
        const QString deviceKey = subkey(bus, device);
        for (const QString &instance : registry.subkeys(deviceKey)) {
            const QString parameters =
                subkey(subkey(deviceKey, instance), QString::fromLatin1(kFtdiParametersSubkey));
            const std::optional<QString> name =
                registry.readString(parameters, QString::fromLatin1(kFtdiPortNameValue));
            // An empty port name never matches, not even an entry whose PortName is empty; the
            // first matching instance wins.
            if (name && !port.isEmpty() && name->compare(port, Qt::CaseInsensitive) == 0)
                return parameters;
        }
    }
    return {};
}

std::optional<std::uint32_t> ftdiLatencyTimerMs(MachineRegistry &registry,
                                                const QString &portName) {
    const std::optional<QString> key = ftdiParametersKey(registry, portName);
    if (!key)
        return {};
    return registry.readDword(*key, QString::fromLatin1(kFtdiLatencyTimerValue));
}

FtdiLatencyLowering::Outcome FtdiLatencyLowering::lower(const QString &portName) {
    // Cleared first, so a NotFtdi, AlreadyLow or Refused result leaves nothing for restore() to
    // write back.
    m_loweredKey.reset();
    m_foundMs = 0;
    const std::optional<QString> key = ftdiParametersKey(m_registry, portName);
    if (!key)
        return Outcome::NotFtdi;
    const QString value = QString::fromLatin1(kFtdiLatencyTimerValue);
    const std::optional<std::uint32_t> found = m_registry.readDword(*key, value);
    if (!found)
        return Outcome::NotFtdi; // an entry without a timer of its own: the driver's default
    m_foundMs = *found;
    // Example: a found 16 is above 1 and is rewritten to 1, while a found 1 or 0 is left alone.
    if (*found <= kLowestLatencyTimerMs)
        return Outcome::AlreadyLow;
    if (!m_registry.writeDword(*key, value, kLowestLatencyTimerMs))
        return Outcome::Refused;
    m_loweredKey = key;
    return Outcome::Lowered;
}

void FtdiLatencyLowering::restore() {
    if (!m_loweredKey)
        return;
    const QString key = *m_loweredKey;
    // Reset before the write, so a second restore() does nothing even when this write is refused.
    m_loweredKey.reset();
    const QString value = QString::fromLatin1(kFtdiLatencyTimerValue);
    // Another program or the user may have set a value of their own since: theirs stays.
    if (m_registry.readDword(key, value) != kLowestLatencyTimerMs)
        return;
    // The write's result is ignored: a refusal leaves 1 ms in the registry.
    m_registry.writeDword(key, value, m_foundMs);
}

bool firstLatencyNoticeFor(const QString &portName) {
    // Function-local statics shared by every caller; the mutex guards the set.
    static QMutex mutex;
    static QSet<QString> noticed;
    const QMutexLocker lock(&mutex);
    // Upper-cased so that "com5" and "COM5" share one notice.
    const QString port = portName.toUpper();
    if (noticed.contains(port))
        return false;
    noticed.insert(port);
    return true;
}

QString latencyTimerFix(const QString &portName, std::uint32_t foundMs) {
    return QStringLiteral("the adapter's latency timer stays at %2 ms and slows the transfer "
                          "down. Run the program as administrator to let it set 1 ms while the "
                          "port is open, or set it for good in Device Manager > %1 Properties > "
                          "Port Settings > Advanced > Latency Timer (msec): 1")
        .arg(portName)
        .arg(foundMs);
}

} // namespace serial
