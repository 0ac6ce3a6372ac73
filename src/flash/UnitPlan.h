#pragma once

#include "flash/FlashOptions.h"

#include <QString>

#include <array>
#include <chrono>
#include <string>

namespace flash {

// What one unit is to get.
struct UnitPlan {
    int station = 1; // from 1, in the order of --port
    QString port;
    int linkIndex = 0;
    FirmwarePaths files;
    bool reboot = false;
    std::chrono::milliseconds longestSilence{60'000};
    bool reportProgress = false; // an event per acknowledged block, for the terminal's bars
    int retries = 0;             // new starts of a file acknowledged with a wrong checksum
    // A station of a production bench: unit after unit on this port. It waits for each
    // unit's announcement without limit, and a port that goes away before the unit announced
    // itself is waited for, not counted against a unit.
    bool productionStation = false;
    int unitsPerStation = 0; // a station ends after this many units; 0 for no end
};

// How one given file went on one unit.
struct FileResult {
    enum class State { NotSent, Written, Failed };
    State state = State::NotSent;
    int attempts = 0; // file starts sent to the unit
};

// How one unit's job ended.
struct UnitOutcome {
    bool done = false;        // every given file written, and the reboot request sent if asked
    bool interrupted = false; // stopped by Ctrl-C or SIGTERM
    std::string reason;       // why it did not end done
    // A unit was there: always without --station; with it, once the unit announced itself.
    bool counted = true;
    std::array<FileResult, 4> files;       // by kFirmwareKinds
    std::chrono::milliseconds duration{0}; // from the announcement (or the start) to the end
};

} // namespace flash
