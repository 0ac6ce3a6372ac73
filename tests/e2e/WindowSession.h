#pragma once

// The window and its serial port (WindowDriver) against a simulated unit on a pseudo-terminal.

#include "WindowDriver.h"
#include "unit-sim/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

class WindowSession : public WindowDriver {
public:
    explicit WindowSession(unitsim::UnitOptions options = {}) : m_unit(std::move(options)) {}

    // Starts the unit and points the window's port at it.
    void startUnit() {
        std::string error;
        ASSERT_TRUE(m_unit.start(error)) << error;
        form.commPort().setPortName(QString::fromStdString(m_unit.portPath()));
    }

    unitsim::SimulatedUnit &unit() { return m_unit; }

private:
    unitsim::SimulatedUnit m_unit;
};

} // namespace e2e
