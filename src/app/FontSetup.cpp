#include "app/FontSetup.h"

#include <QFile>
#include <QFontDatabase>

#include <array>

namespace app {

namespace {

// Regular and bold of the Tahoma shipped by fonts-wine; same metrics as the Windows font, so
// the fixed layout of the window fits. Windows has Tahoma of its own; wine, which shows the
// Unix file system as drive Z:, may list none to a program that asks Windows for its fonts.
#ifdef Q_OS_WIN
constexpr std::array<const char *, 2> kTahomaFontFiles{
    "Z:/usr/share/wine/fonts/tahoma.ttf",
    "Z:/usr/share/wine/fonts/tahomabd.ttf",
};
#else
constexpr std::array<const char *, 2> kTahomaFontFiles{
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};
#endif

bool familyAvailable(const QString &family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

bool registerFontIfMissing(const QString &family, std::span<const char *const> fontFiles) {
    if (familyAvailable(family))
        return true;
    for (const char *fontFile : fontFiles) {
        const QString path = QString::fromLocal8Bit(fontFile);
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
    // A file may hold another family than its name suggests: ask the database again.
    return familyAvailable(family);
}

bool registerTahomaIfMissing() {
    return registerFontIfMissing(QString::fromLatin1(kWindowFontFamily), kTahomaFontFiles);
}

} // namespace app
