/*
 * Builds one bench connection and runs it. The constructor makes the surface, binds the presenter
 * to the surface's view, sets the link type and slot files, and wires the port's signals into the
 * block timings and the port-loss text. start() must come before run(): it checks the baud rate,
 * starts the simulated unit and gives the unit's port path to the surface's port. run() installs a
 * per-pass hook that decides when to request a disconnect and reports to the presenter, block
 * timings, record and optional player. It clears the hook once the connection returns.
 */
#include "BenchRig.h"

#include "BenchWindow.h"

#include "loader/FirmwareKinds.h"
#include "loader/LinkTypes.h"
#include "session/EventListeners.h"

#include <QObject>

namespace bench {

namespace {

// Widgetless gives a BenchView with the chosen polling. Any other view kind gives a BenchWindow,
// which is shown and waited on before anything uses it.
std::unique_ptr<BenchSurface> makeSurface(const RigOptions &options) {
    if (options.view == ViewKind::Widgetless)
        return std::make_unique<BenchView>(options.polling);
    auto window = std::make_unique<BenchWindow>();
    window->showAndWaitForExposure();
    return window;
}

} // namespace

// The initialisers rely on declaration order: makeSurface reads m_options after it has been moved
// in, and m_presenter binds to the view of the surface made just before it.
BenchRig::BenchRig(const QString &unitSimPath, RigOptions options)
    : m_options(std::move(options)), m_unit(unitSimPath), m_surface(makeSurface(m_options)),
      m_presenter(m_surface->loaderView()) {
    // An unknown rate selects index -1 here; start() later refuses such a rate with an error.
    m_surface->chooseLinkType(loader::linkIndexOfBaudRate(m_options.baudRate).value_or(-1));
    // kind.slot counts from 1, so slot 1 reads slotPaths[0]; an empty path leaves that slot
    // without a file.
    for (const loader::FirmwareKind &kind : loader::kFirmwareKinds)
        m_surface->chooseSlotPath(kind.slot,
                                  m_options.slotPaths[static_cast<std::size_t>(kind.slot - 1)]);
    m_blocks.setRecording(m_options.recordBlockTimings);
    serial::CommPort &port = m_surface->port();
    // Every arrival of bytes is offered to the block timings, which keep only the first one after
    // each sent block.
    QObject::connect(&port, &serial::CommPort::bytesArrived, &port,
                     [this] { m_blocks.noteArrival(); });
    QObject::connect(&port, &serial::CommPort::portLost, &port,
                     [this](const QString &name, const QString &reason) {
                         // Only the latest loss is kept; the next pass in run() sees the non-empty
                         // text and ends the connection with it.
                         m_portLoss =
                             "port " + name.toStdString() + " lost: " + reason.toStdString();
                     });
}

BenchRig::~BenchRig() = default;

bool BenchRig::start(std::string &error) {
    if (!loader::linkIndexOfBaudRate(m_options.baudRate)) {
        error = std::to_string(m_options.baudRate) + " is not the rate of a link type";
        return false;
    }
    if (!m_unit.start(m_options.unit, error))
        return false;
    // The port gets the unit's path only once the unit has started.
    m_surface->port().setPortName(m_unit.portPath());
    return true;
}

std::string BenchRig::run(const std::function<bool()> &afterPass,
                          std::chrono::milliseconds timeLimit, loader::ConnectionEvents *player) {
    const Clock::time_point deadline = Clock::now() + timeLimit;
    std::string ending;
    loader::ConnectionRequests &requests = m_surface->requests();
    // The hook captures locals by reference and is cleared before run returns. Once a stop is
    // requested it does nothing. Otherwise a port loss, then the deadline, then afterPass
    // returning false each lead to requestDisconnect, and only the afterPass case leaves `ending`
    // empty.
    m_surface->setAfterEvents([&] {
        if (requests.StopRequested)
            return; // already ending
        if (!m_portLoss.empty())
            ending = m_portLoss;
        else if (Clock::now() >= deadline)
            ending = "not done within " + std::to_string(timeLimit.count()) + " ms";
        else if (afterPass())
            return;
        requests.requestDisconnect();
    });
    // The record is reset so it holds only this connection; the block timings are not reset here.
    m_record = {};
    // Listeners hear each event in this order: presenter, block timings, record, then the player.
    session::EventListeners events{&m_presenter, &m_blocks, &m_record};
    if (player != nullptr)
        events.add(*player);
    m_surface->runConnection(events);
    m_surface->setAfterEvents({});
    return ending;
}

} // namespace bench
