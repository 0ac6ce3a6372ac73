#pragma once

#include "flash/OutputRenderer.h"

namespace flash {

// One line per event that matters to someone reading a log: a unit connected, in boot mode,
// a file written or failed (and why), the reboot request sent, the unit done or failed. Each
// line starts with the unit's port.
class PlainRenderer final : public OutputRenderer {
public:
    std::string render(const UnitEvent &event) override;
};

} // namespace flash
