#include "serial/DeviceIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace serial {

namespace {

// Beyond this a chain of links loops; the system gives up at about the same depth.
constexpr int kMostLinksFollowed = 40;

// Where the name leads through its links, read as text: the device may be absent right now
// (a station waits for its adapter), so the chain is followed without opening anything.
QString pathLedTo(const QString &portName) {
    QString path = QDir::cleanPath(QFileInfo(portName).absoluteFilePath());
    for (int i = 0; i < kMostLinksFollowed; ++i) {
        const QFileInfo link(path);
        if (!link.isSymLink())
            break;
        path = QDir::cleanPath(link.symLinkTarget());
    }
    return path;
}

} // namespace

QString deviceIdentity(const QString &portName) {
    struct stat status {};
    const QByteArray path = QFile::encodeName(portName);
    // A present character device is known by its device number, whatever names lead to it.
    if (::stat(path.constData(), &status) == 0 && S_ISCHR(status.st_mode))
        return QStringLiteral("device %1").arg(static_cast<qulonglong>(status.st_rdev));
    return QStringLiteral("path ") + pathLedTo(portName);
}

} // namespace serial
