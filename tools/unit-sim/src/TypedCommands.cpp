/*
 * Collects standard input in pieces, splits it at newlines and runs each whole line as a command
 * on the SimulatedUnit, judged by its first character.
 */
#include "TypedCommands.h"

#include "unit-sim/SimulatedUnit.h"

namespace unitsim {

bool TypedCommands::take(std::string_view text) {
    m_typed.append(text);
    bool goOn = true;
    // Every whole line is obeyed even after a "q"; a trailing partial line stays in m_typed for
    // the next call.
    for (auto end = m_typed.find('\n'); end != std::string::npos; end = m_typed.find('\n')) {
        if (!obey(m_typed.substr(0, end)))
            goOn = false;
        m_typed.erase(0, end + 1);
    }
    return goOn;
}

bool TypedCommands::obey(const std::string &line) {
    if (line.empty())
        return true;
    switch (line[0]) {
    case 'a':
        m_unit.announceNow();
        return true;
    case 'v':
        m_unit.vanish();
        return true;
    case 'b': {
        std::string path, error;
        if (!m_unit.comeBack(path, error))
            m_report("cannot come back: " + error);
        return true;
    }
    case 'q':
        return false;
    default:
        m_report("commands: a (announce), v (vanish), b (come back), q (quit)");
        return true;
    }
}

} // namespace unitsim
