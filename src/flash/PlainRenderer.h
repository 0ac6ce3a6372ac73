#pragma once

#include "flash/OutputRenderer.h"

namespace flash {

// One line per event that matters to someone reading a log: a unit connected, in boot mode,
// a file written, started again or failed (and why), the reboot request sent, the unit done
// or failed. Each line starts with the unit's port; on a station also with the unit's
// sequence there ("/dev/ttyUSB0 #3: done").
class PlainRenderer final : public OutputRenderer {
public:
    explicit PlainRenderer(bool station = false) : m_station(station) {}

    std::string render(const UnitEvent &event) override;

private:
    bool m_station;
};

} // namespace flash
