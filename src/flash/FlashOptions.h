#pragma once

#include "loader/FirmwareKinds.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace flash {

// A path for each firmware file, in the order the unit takes them (loader::kFirmwareKinds);
// empty when not given.
using FirmwarePaths = std::array<QString, loader::kFirmwareKinds.size()>;

inline const QString &pathOf(const FirmwarePaths &paths, const loader::FirmwareKind &kind) {
    return paths[loader::flashingIndexOf(kind)];
}

// What firmware-flash was asked to do.
struct FlashOptions {
    static constexpr double kDefaultWaitSeconds = 60.0;
    static constexpr int kDefaultRetries = 2;

    QStringList ports;
    int linkIndex = 0; // 0 UART, 1 Bluetooth, 2 WiFi, as in the window
    FirmwarePaths files;
    bool reboot = false;
    double waitSeconds = kDefaultWaitSeconds; // longest silence of a unit at any step
    bool json = false;
    bool station = false;          // each port flashes one unit after another
    int unitsPerStation = 0;       // --count: a station ends after this many units; 0 for no end
    int retries = kDefaultRetries; // new starts of a file acknowledged with a wrong checksum
    QString logPath; // one JSON line per finished unit is appended here; none when empty
    // With logPath: the line's database (libpq connection string or URI); none when empty.
    QString databaseConninfo;
    bool bell = false; // the terminal's bell rings for each unit's result

    int givenFileCount() const;
};

struct ParsedCommandLine {
    // ListPorts takes only `json` from the options.
    enum class Action { Run, ShowHelp, ShowVersion, ListPorts, Fail };
    Action action = Action::Fail;
    FlashOptions options;
    QString error; // for Fail: what is wrong, naming the option
    QString helpText;
    QString versionText;
};

// `arguments` with the program's name first, as QCoreApplication::arguments() gives them.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

} // namespace flash
