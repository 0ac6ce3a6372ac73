#pragma once

#include "flash/FirmwareImages.h"
#include "flash/RunStop.h"
#include "flash/UnitDriver.h"
#include "flash/UnitLog.h"
#include "flash/UnitPlan.h"

#include <QThread>

#include <memory>
#include <string>

namespace serial {
class CommPort;
}

namespace flash {

// One port's units flashed on a thread of their own, with their own port, connection and
// shared values, so that ports go side by side and one port's waits never hold up another.
// Without --station that is one unit; a station goes on with the next unit until its count
// is reached or the run is stopped.
class UnitJob final : public QThread {
    Q_OBJECT

public:
    // `sink` is called on the job's thread; `stop` is read there, and raised there when a
    // log line cannot be written. `log` is null for none.
    UnitJob(UnitPlan plan, std::shared_ptr<const FirmwareImages> images, UnitLog *log,
            RunStop &stop, UnitDriver::EventSink sink);
    ~UnitJob() override; // waits for the thread

    const UnitPlan &plan() const { return m_plan; }
    // Valid once the thread has finished.
    int unitsDone() const { return m_unitsDone; }
    int unitsFailed() const { return m_unitsFailed; }
    // Why a log line could not be written; empty when all were.
    const std::string &logError() const { return m_logError; }

protected:
    void run() override;

private:
    UnitOutcome flashOneUnit(serial::CommPort &port, int sequence);
    bool record(int sequence, const UnitOutcome &outcome);

    const UnitPlan m_plan;
    const std::shared_ptr<const FirmwareImages> m_images;
    UnitLog *m_log;
    RunStop &m_stop;
    UnitDriver::EventSink m_sink;
    int m_unitsDone = 0;
    int m_unitsFailed = 0;
    std::string m_logError;
};

} // namespace flash
