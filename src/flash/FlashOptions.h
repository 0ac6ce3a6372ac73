#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace flash {

// The firmware files in the order the unit takes them, with the option that names each.
struct FirmwareKind {
    const char *option; // "os-pr"
    const char *name;   // "os.pr", as the files are called
    int slot;           // the window's slot of the file, 1-4 as numbered on screen
};

inline constexpr std::array<FirmwareKind, 4> kFirmwareKinds{{
    {"os-pr", "os.pr", 1},
    {"firmware-pr", "firmware.pr", 4},
    {"firmware-rs", "firmware.rs", 2},
    {"firmware-bk", "firmware.bk", 3},
}};

// What firmware-flash was asked to do.
struct FlashOptions {
    static constexpr double kDefaultWaitSeconds = 60.0;
    static constexpr int kDefaultRetries = 2;

    QStringList ports;
    int linkIndex = 0;            // 0 UART, 1 Bluetooth, 2 WiFi, as in the window
    std::array<QString, 4> files; // by kFirmwareKinds; empty when not given
    bool reboot = false;
    double waitSeconds = kDefaultWaitSeconds; // longest silence of a unit at any step
    bool json = false;
    bool station = false;          // each port flashes one unit after another
    int unitsPerStation = 0;       // --count: a station ends after this many units; 0 for no end
    int retries = kDefaultRetries; // new starts of a file acknowledged with a wrong checksum
    QString logPath; // one JSON line per finished unit is appended here; none when empty

    int givenFileCount() const;
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };
    Action action = Action::Fail;
    FlashOptions options;
    QString error; // for Fail: what is wrong, naming the option
    QString helpText;
    QString versionText;
};

// `arguments` with the program's name first, as QCoreApplication::arguments() gives them.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

} // namespace flash
