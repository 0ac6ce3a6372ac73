#pragma once

#include "flash/UnitEvent.h"

#include <string>

namespace flash {

// Turns the units' events into what firmware-flash prints on standard output. Each call
// returns the text to print now (often nothing).
class OutputRenderer {
public:
    virtual ~OutputRenderer() = default;

    // Before any unit starts.
    virtual std::string begin() { return {}; }
    virtual std::string render(const UnitEvent &event) = 0;
    // A few times a second while units run: for redrawing what changed quietly.
    virtual std::string tick() { return {}; }
    // A line about the run as a whole (such as the line's database coming and going).
    virtual std::string notice(const std::string &text) { return text + "\n"; }
    // After every unit has ended and every port is closed.
    virtual std::string end() { return {}; }
};

} // namespace flash
