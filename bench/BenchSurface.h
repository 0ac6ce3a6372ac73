#pragma once

#include "loader/LoaderView.h"
#include "loader/PortOperations.h"
#include "loader/SharedValues.h"
#include "serial/CommPort.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// What the bench drives and watches of the loader's side: the view the connection writes to
// (the widget-less BenchView or the real window), the serial port and the shared values.
class BenchSurface {
public:
    virtual ~BenchSurface() = default;

    virtual loader::LoaderView &loaderView() = 0;
    virtual serial::CommPort &port() = 0;
    virtual loader::SharedValues &sharedValues() = 0;

    // Chooses the link type (0-2) and the file of a slot (1-4, as numbered on screen).
    virtual void chooseLinkType(int index) = 0;
    virtual void chooseSlotPath(int slot, const std::string &path) = 0;

    // Called after every event pass of the connection; it plays the user.
    virtual void setAfterEvents(std::function<void()> hook) = 0;

    // Runs one connection through `port` (port(), maybe seen through the bench's timing) as
    // Connect does, and returns when it has ended.
    virtual void runConnection(loader::PortOperations &port) = 0;

    virtual bool bootModePageShown() const = 0;
    // Every text status panel 1 was given, in order.
    virtual const std::vector<std::string> &fileStatusHistory() const = 0;
    virtual const std::string &fileError() const = 0;
    virtual std::uint64_t eventPasses() const = 0;
    // Paint events of the status panels and the progress bar; none without widgets.
    virtual std::uint64_t repaints() const = 0;
    // How often the window handed new figures to the panels and the bar; none without widgets.
    virtual std::uint64_t statusRedraws() const = 0;
};

} // namespace bench
