#pragma once

#include "loader/ConnectionEvents.h"
#include "loader/ConnectionRequests.h"
#include "loader/LoaderView.h"
#include "serial/CommPort.h"

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// What the bench drives and counts of the loader's side: the view the connection writes to
// (the widget-less BenchView or the real window), the serial port and the requests.
// What happened in the connection the bench reads from its events.
class BenchSurface {
public:
    virtual ~BenchSurface() = default;

    virtual loader::LoaderView &loaderView() = 0;
    virtual serial::CommPort &port() = 0;
    virtual loader::ConnectionRequests &requests() = 0;

    // Chooses the link type (0-2) and the file of a slot (1-4, as numbered on screen).
    virtual void chooseLinkType(int index) = 0;
    virtual void chooseSlotPath(int slot, const std::string &path) = 0;

    // Called after every event pass of the connection; it plays the user.
    virtual void setAfterEvents(std::function<void()> hook) = 0;

    // Runs one connection through port() as Connect does, reporting to `events` (which show
    // them in loaderView()), and returns when it has ended.
    virtual void runConnection(loader::ConnectionEvents &events) = 0;

    virtual std::uint64_t eventPasses() const = 0;
    // Paint events of the status panels and the progress bar; none without widgets.
    virtual std::uint64_t repaints() const = 0;
    // How often the window handed new figures to the panels and the bar; none without widgets.
    virtual std::uint64_t statusRedraws() const = 0;
};

} // namespace bench
