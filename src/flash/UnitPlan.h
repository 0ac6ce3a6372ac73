#pragma once

#include "flash/FlashOptions.h"

#include <QString>

#include <array>
#include <chrono>

namespace flash {

// What one unit is to get.
struct UnitPlan {
    int unit = 1; // from 1, in the order of --port
    QString port;
    int linkIndex = 0;
    FirmwarePaths files;
    bool reboot = false;
    std::chrono::milliseconds longestSilence{60'000};
    bool reportProgress = false; // an event per acknowledged block, for the terminal's bars
};

// How one unit's job ended.
struct UnitOutcome {
    bool done = false;        // every given file written, and the reboot request sent if asked
    bool interrupted = false; // stopped by Ctrl-C or SIGTERM
    std::string reason;       // why it did not end done
};

} // namespace flash
