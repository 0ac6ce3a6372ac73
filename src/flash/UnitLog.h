#pragma once

#include "flash/FirmwareImages.h"
#include "flash/UnitPlan.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace flash {

// The production record: one JSON object per finished unit, one a line, appended to a file
// that is never truncated. Each line is on the disk before append() returns, so a crash or a
// power cut loses no unit that had ended. Stations call append() from their own threads.
class UnitLog {
public:
    // Opens (creating when missing) `path` for appending; false with `error` naming it.
    bool open(const QString &path, QString &error);

    // The line of one unit: `ended` is its end as UTC ISO 8601 text. Each line gets an id of
    // its own (a new UUID) and the station's host name, so that the lines of many stations
    // can be gathered in one place and a line sent twice is known.
    static std::string lineOf(const UnitPlan &plan, int sequence, const UnitOutcome &outcome,
                              const FirmwareImages &images, const QString &ended);

    // Writes `line` and its newline and syncs the file; false with `error` when either fails.
    bool append(const std::string &line, std::string &error);

    // Called with each line once it is on the disk, in the order of the file, from the thread
    // that appended it; set before any append().
    void setLineSynced(std::function<void(const std::string &)> lineSynced);

private:
    std::mutex m_mutex;
    QFile m_file;
    std::function<void(const std::string &)> m_lineSynced;
};

} // namespace flash
