#pragma once

#include "flash/OutputRenderer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flash {

// For a person at a terminal: a note line, then one line per unit, redrawn in place with
// the port, the file in hand, a progress bar, the bytes, the rate and at the end the unit's
// result. Progress is drawn at the next tick, everything else at once. At the end every unit
// follows below the lines, each with its result, every file it was sent with the file's result,
// and the full reason of a failure.
//
// A line that wrapped would break the drawing in place, so every line fits the terminal's
// width as it is at each drawing: the bar narrows first, then the line is cut (a unit's
// full reason still follows at the end).
//
// A warning (the adapter's latency timer) is printed once above the lines, which go on below.
//
// On a station the line also keeps the station's tally (the unit in hand, units done, units
// failed) beside the current unit's progress, and every unit of every station follows at the
// end.
class TerminalRenderer final : public OutputRenderer {
public:
    // Used when the terminal does not tell its width.
    static constexpr std::size_t kDefaultColumns = 80;
    static constexpr std::size_t kBarWidth = 20;
    static constexpr std::size_t kNarrowestBar = 8;

    // `columns` tells the terminal's width now (0 when unknown); without it the default holds.
    explicit TerminalRenderer(std::vector<std::string> ports,
                              std::function<std::size_t()> columns = {}, bool station = false);

    std::string begin() override;
    std::string render(const UnitEvent &event) override;
    std::string tick() override;
    std::string end() override;
    // Shown on a line of its own below the units' lines, until the next notice.
    std::string notice(const std::string &text) override;

    // The lines as they would be drawn now, without the control sequences.
    std::vector<std::string> lines() const;
    // The longest a drawn line may be now: one column less than the terminal's width, so
    // that the cursor never waits at the edge for a wrap.
    std::size_t lineWidth() const;

private:
    struct Row {
        std::string port;
        std::string file;
        std::uint64_t bytes = 0;
        std::uint64_t sizeBytes = 0;
        std::int64_t rate = 0;
        std::string status = "opening the port";
        // The unit in hand: each file that has a result, as "os.pr written"; and whether a
        // file is started and has none yet.
        std::vector<std::string> fileResults;
        bool fileUnfinished = false;
        std::vector<std::string> summaries; // each ended unit's line for the end
        int sequence = 1;                   // on a station: the unit in hand
        int unitsDone = 0;
        int unitsFailed = 0;

        std::string bytesText() const; // "512/1000 B", or empty before a file
        std::string tallyText() const; // "#3 done 1 failed 1"
        std::string rateText() const;  // "39000 B/s", or empty before a rate
    };

    std::string redraw();
    // A line printed once, above the lines that are redrawn.
    std::string warningAbove(const std::string &warning);
    void unitEnded(Row &row, const UnitEvent &event);
    static void fileEnded(Row &row, const UnitEvent &event, const char *result);

    std::vector<Row> m_rows;
    std::function<std::size_t()> m_columns;
    bool m_station;
    std::size_t m_portWidth = 0;
    std::string m_note = "Opening the ports...";
    std::string m_notice;
    std::size_t m_drawnLines = 0; // lines the last drawing left above the cursor
    bool m_dirty = false;
};

} // namespace flash
