#pragma once

// What the Linux side (wine_e2e.py) tells the window's tests under wine on their command line:
// the COM port of its simulated unit, and the folders of the firmware files and of what the
// unit received.

#include <QString>
#include <QStringList>

namespace wine_e2e {

struct WineSetup {
    QString port;              // --port: "COM7"
    QString filesFolder;       // --files: os.pr, firmware.pr, firmware.rs, firmware.bk
    QString unitOutput;        // --unit-out: the unit's transcript.jsonl
    QStringList expectedPorts; // --expect-ports: COM ports wine names, comma-separated
};

const WineSetup &wineSetup();

} // namespace wine_e2e
