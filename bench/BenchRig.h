#pragma once

#include "BenchSurface.h"
#include "BenchView.h"
#include "BlockTimings.h"
#include "FirmwareFiles.h"
#include "Measurement.h"
#include "UnitProcess.h"

#include "loader/ViewPresenter.h"
#include "session/SessionRecord.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

// Which view the loader writes to.
enum class ViewKind {
    Widgetless, // BenchView: the loader and the serial layer alone
    Window,     // the real window, shown: what a user runs
};

struct RigOptions {
    std::uint32_t baudRate = kUartBaudRate; // one of the link rates
    UnitProcess::Options unit;
    ViewKind view = ViewKind::Widgetless;
    BenchView::Polling polling = BenchView::Polling::WaitForEvents; // widget-less view only
    SlotPaths slotPaths{}; // slots 1-4 as numbered on screen; empty: none
    bool recordBlockTimings = true;
};

// One loader connection, as the window makes it, to a simulated unit of its own: the real
// serial port and the loader core, with the bench view or the real window as the view.
class BenchRig {
public:
    using Clock = std::chrono::steady_clock;

    BenchRig(const QString &unitSimPath, RigOptions options);
    ~BenchRig();

    // Starts the simulated unit.
    bool start(std::string &error);

    // Runs one connection until `afterPass`, called after every event pass of the loader,
    // returns false, or until `timeLimit` has passed, or the port is lost. Returns an empty
    // text when it ended because `afterPass` said so, else why it ended. `player` (null for
    // none) hears the connection's events after the rig's own listeners.
    std::string run(const std::function<bool()> &afterPass, std::chrono::milliseconds timeLimit,
                    loader::ConnectionEvents *player = nullptr);

    // Ends the simulated unit; returns what went wrong inside it, empty if nothing.
    std::string stopUnit() { return m_unit.stop(); }

    loader::ConnectionRequests &requests() { return m_surface->requests(); }
    BenchSurface &view() { return *m_surface; }
    // What the last connection reported, and its blocks' round trips.
    const session::SessionRecord &record() const { return m_record; }
    const BlockTimings &blocks() const { return m_blocks; }
    const SlotPaths &slotPaths() const { return m_options.slotPaths; }

private:
    RigOptions m_options;
    UnitProcess m_unit;
    std::unique_ptr<BenchSurface> m_surface;
    loader::ViewPresenter m_presenter; // shows the events in the surface's view
    session::SessionRecord m_record;
    BlockTimings m_blocks;
    std::string m_portLoss;
};

} // namespace bench
