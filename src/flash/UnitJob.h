#pragma once

#include "flash/UnitDriver.h"
#include "flash/UnitPlan.h"

#include <QThread>

#include <atomic>

namespace flash {

// One unit flashed on a thread of its own, with its own port, connection and shared values,
// so that units go side by side and one unit's waits never hold up another.
class UnitJob final : public QThread {
    Q_OBJECT

public:
    // `sink` is called on the job's thread; `stopRequested` is read there.
    UnitJob(UnitPlan plan, const std::atomic<bool> &stopRequested, UnitDriver::EventSink sink);
    ~UnitJob() override; // waits for the thread

    const UnitPlan &plan() const { return m_plan; }
    // Valid once the thread has finished.
    const UnitOutcome &outcome() const { return m_outcome; }

protected:
    void run() override;

private:
    const UnitPlan m_plan;
    const std::atomic<bool> &m_stopRequested;
    UnitDriver::EventSink m_sink;
    UnitOutcome m_outcome;
};

} // namespace flash
