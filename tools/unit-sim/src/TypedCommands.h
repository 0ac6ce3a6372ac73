#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace unitsim {

class SimulatedUnit;

// Lines typed on the unit-sim program's standard input: "a" announces now, "v" vanishes,
// "b" comes back, "q" quits; anything else gets a list of the commands.
class TypedCommands {
public:
    using Report = std::function<void(const std::string &)>;

    TypedCommands(SimulatedUnit &unit, Report report) : m_unit(unit), m_report(std::move(report)) {}

    // Takes what has been read, in pieces as they come; carries out each whole line. Returns
    // false once told to quit.
    bool take(std::string_view text);

private:
    bool obey(const std::string &line);

    SimulatedUnit &m_unit;
    Report m_report;
    std::string m_typed; // the start of a line not yet ended
};

} // namespace unitsim
