#include "flash/UnitJob.h"

#include "loader/Connection.h"
#include "loader/TickSource.h"
#include "serial/CommPort.h"
#include "serial/FtdiLatencyTimer.h"
#include "session/EventListeners.h"
#include "session/HeadlessHost.h"

#include <QDateTime>

namespace flash {

UnitJob::UnitJob(UnitPlan plan, std::shared_ptr<const FirmwareImages> images, UnitLog *log,
                 RunStop &stop, UnitDriver::EventSink sink)
    : m_plan(std::move(plan)), m_images(std::move(images)), m_log(log), m_stop(stop),
      m_sink(std::move(sink)) {}

UnitJob::~UnitJob() {
    wait();
}

void UnitJob::run() {
    // One port object for the station's whole run, made on this thread: under wine the
    // cancelled wait of a port just closed completes a moment later into the port object's
    // own memory, which must still be there (seen as a crash after some dozens of units).
    serial::CommPort port;
    port.setPortName(m_plan.port);
    int sequence = 1;
    for (;;) {
        const UnitOutcome outcome = flashOneUnit(port, sequence);
        if (outcome.counted) {
            ++(outcome.done ? m_unitsDone : m_unitsFailed);
            // On the disk before the next unit starts.
            if (!record(sequence, outcome))
                return;
            ++sequence;
        }
        const bool countReached = m_plan.unitsPerStation > 0 && sequence > m_plan.unitsPerStation;
        if (!m_plan.productionStation || countReached || m_stop.requested())
            return;
        // A port that opens and is lost at once, again and again, must not spin.
        if (!outcome.counted)
            QThread::msleep(loader::Connection::kOpenRetryMs);
    }
}

UnitOutcome UnitJob::flashOneUnit(serial::CommPort &port, int sequence) {
    // Everything else the connection touches is made here, on this thread, and belongs to
    // this port alone; a new connection for each unit starts it from a clean state, and the
    // port's connections to this unit's parts end with them.
    QObject unitParts;
    loader::ConnectionRequests requests;
    loader::SteadyTickSource ticks;
    ImageFileSource files(m_images);
    session::HeadlessHost::FirmwarePaths paths;
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds)
        paths[loader::flashingIndexOf(kind)] = pathOf(m_plan.files, kind).toStdString();
    session::HeadlessHost host(m_plan.linkIndex, std::move(paths));
    session::SessionRecord record;
    session::ScriptedOperator unitOperator(requests, record, {m_plan.reboot, m_plan.retries});
    UnitDriver driver(m_plan, record, unitOperator, requests, m_stop,
                      [this, sequence](UnitEvent event) {
                          event.sequence = sequence;
                          m_sink(event);
                      });
    session::EventListeners events{&record, &unitOperator, &driver};
    host.setAfterEvents([&driver] { driver.supervise(); });
    QObject::connect(&port, &serial::CommPort::latencyTimerKept, &unitParts,
                     [this, sequence](const QString &portName, quint32 latencyTimerMs) {
                         UnitEvent event;
                         event.station = m_plan.station;
                         event.sequence = sequence;
                         event.port = m_plan.port.toStdString();
                         event.kind = UnitEvent::Kind::LatencyTimerKept;
                         event.latencyTimerMs = latencyTimerMs;
                         event.reason =
                             serial::latencyTimerFix(portName, latencyTimerMs).toStdString();
                         m_sink(event);
                     });
    QObject::connect(&port, &serial::CommPort::portLost, &unitParts,
                     [&driver](const QString &, const QString &reason) {
                         driver.portLost(reason.toStdString());
                     });

    loader::Connection(port, host, events, ticks, files, requests).run();
    return driver.finish();
}

bool UnitJob::record(int sequence, const UnitOutcome &outcome) {
    if (m_log == nullptr)
        return true;
    const QString ended = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (m_log->append(UnitLog::lineOf(m_plan, sequence, outcome, *m_images, ended), m_logError))
        return true;
    m_stop.logFailed = true;
    return false;
}

} // namespace flash
