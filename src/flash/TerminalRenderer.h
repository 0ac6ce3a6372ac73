#pragma once

#include "flash/OutputRenderer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace flash {

// For a person at a terminal: a note line, then one line per unit, redrawn in place with
// the port, the file in hand, a progress bar, the bytes, the rate and at the end the unit's
// result. Progress is drawn at the next tick, everything else at once. At the end the full
// reason of every unit that failed follows below the lines.
class TerminalRenderer final : public OutputRenderer {
public:
    static constexpr std::size_t kLineWidth = 100; // lines are cut here so they never wrap
    static constexpr int kBarWidth = 20;

    explicit TerminalRenderer(std::vector<std::string> ports);

    std::string begin() override;
    std::string render(const UnitEvent &event) override;
    std::string tick() override;
    std::string end() override;

    // The lines as they would be drawn now, without the control sequences.
    std::vector<std::string> lines() const;

private:
    struct Row {
        std::string port;
        std::string file;
        std::uint64_t bytes = 0;
        std::uint64_t sizeBytes = 0;
        std::int64_t rate = 0;
        std::string status = "opening the port";
        std::string failure; // the full reason, for the end
    };

    std::string redraw();
    std::string rowText(const Row &row) const;

    std::vector<Row> m_rows;
    std::size_t m_portWidth = 0;
    std::string m_note = "Opening the ports...";
    bool m_drawn = false;
    bool m_dirty = false;
};

} // namespace flash
