#include "flash/UnitJob.h"

#include "loader/Connection.h"
#include "loader/FirmwareFile.h"
#include "loader/TickSource.h"
#include "serial/CommPort.h"

namespace flash {

UnitJob::UnitJob(UnitPlan plan, const std::atomic<bool> &stopRequested, UnitDriver::EventSink sink)
    : m_plan(std::move(plan)), m_stopRequested(stopRequested), m_sink(std::move(sink)) {}

UnitJob::~UnitJob() {
    wait();
}

void UnitJob::run() {
    // Everything the connection touches is made here, on this thread, and belongs to this
    // unit alone.
    serial::CommPort port;
    port.setPortName(m_plan.port);
    loader::SharedValues shared;
    loader::SteadyTickSource ticks;
    loader::DiskFileSource files;
    UnitDriver driver(m_plan, shared, m_stopRequested, m_sink);
    QObject::connect(&port, &serial::CommPort::portLost,
                     [&driver](const QString &, const QString &reason) {
                         driver.portLost(reason.toStdString());
                     });

    loader::Connection(port, driver, driver, ticks, files, shared).run();
    m_outcome = driver.finish();
}

} // namespace flash
