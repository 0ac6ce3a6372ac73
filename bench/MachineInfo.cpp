#include "MachineInfo.h"

#include "Measurement.h"

#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <QThread>
#include <QtGlobal>

namespace bench {

using namespace Qt::StringLiterals;

namespace {

// The first "model name" line of the processor list, where the system has one.
QString cpuModel() {
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return QSysInfo::currentCpuArchitecture();
    // Files under /proc tell no size, so they are read whole rather than to atEnd().
    const QStringList lines = QString::fromUtf8(cpuinfo.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("model name")))
            return line.section(QLatin1Char(':'), 1).trimmed();
    }
    return QSysInfo::currentCpuArchitecture();
}

// The one-minute load average, or a negative number where the system does not tell it.
double loadAverage() {
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (!loadavg.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    bool ok = false;
    const double load =
        QString::fromUtf8(loadavg.readLine()).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? load : -1;
}

} // namespace

QJsonObject machineInfo() {
    QJsonObject info;
    info["measure"_L1] = text("machine");
    info["cpus"_L1] = QThread::idealThreadCount();
    info["cpu_model"_L1] = cpuModel();
    info["system"_L1] = QSysInfo::prettyProductName();
    info["kernel"_L1] = QSysInfo::kernelVersion();
    info["qt"_L1] = QString::fromLatin1(qVersion());
    // offscreen draws into memory only; xcb is a real X display (Xvfb under xvfb-run).
    info["qpa_platform"_L1] = QGuiApplication::platformName();
    if (const double load = loadAverage(); load >= 0)
        info["load_average_1min"_L1] = figure(load);
    return info;
}

} // namespace bench
