/*
 * Keeps one Row per port, updated from each UnitEvent, and returns the text to write rather than
 * writing it. redraw() moves the cursor up by m_drawnLines, to the first line it drew last time,
 * and rewrites every line. Each returned string must therefore be written in order and in full, or
 * the cursor arithmetic drifts. lines() lays out the note, one line per unit and the notice to the
 * current width. end() adds each unit's summary below the drawing.
 */
#include "flash/TerminalRenderer.h"

#include <algorithm>

namespace flash {

namespace {

// Cursor to the start of the line, and the line cleared.
const char *const kClearLine = "\r\x1b[2K";
// Names longer than this are not cut here; they lengthen the line's head and so leave less room
// for the bar.
constexpr std::size_t kFileWidth = 11; // "firmware.pr"

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string rightAligned(const std::string &text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string cut(std::string text, std::size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

// The bar is filled as min(bytes, size) * width / size: 512 of 1000 bytes in 20 columns gives 10
// '#' and 10 '.'. The min keeps a count past the size from overfilling it, and a size of 0 leaves
// all dots without dividing.
std::string bar(std::uint64_t bytes, std::uint64_t sizeBytes, std::size_t width) {
    std::string text(width, '.');
    if (sizeBytes > 0) {
        const auto filled =
            static_cast<std::size_t>(std::min(bytes, sizeBytes) * width / sizeBytes);
        std::fill_n(text.begin(), filled, '#');
    }
    return text;
}

// A column as wide as its widest entry over all units, or nothing while all are empty.
std::string column(const std::string &text, std::size_t width) {
    // The two spaces separate it from what comes before; for example, width 9 and "900 B/s" give "
    // 900 B/s".
    return width == 0 ? std::string() : "  " + rightAligned(text, width);
}

} // namespace

std::string TerminalRenderer::Row::bytesText() const {
    // Empty until a FileStarted gives the row a size, so the bytes column takes no room until some
    // row has a file.
    return sizeBytes > 0 ? std::to_string(bytes) + "/" + std::to_string(sizeBytes) + " B"
                         : std::string();
}

std::string TerminalRenderer::Row::rateText() const {
    return rate > 0 ? std::to_string(rate) + " B/s" : std::string();
}

std::string TerminalRenderer::Row::tallyText() const {
    return "#" + std::to_string(sequence) + " done " + std::to_string(unitsDone) + " failed " +
           std::to_string(unitsFailed);
}

TerminalRenderer::TerminalRenderer(std::vector<std::string> ports,
                                   std::function<std::size_t()> columns, bool station)
    : m_columns(std::move(columns)), m_station(station) {
    for (std::string &port : ports) {
        m_portWidth = std::max(m_portWidth, port.size());
        Row row;
        row.port = std::move(port);
        m_rows.push_back(std::move(row));
    }
}

std::string TerminalRenderer::begin() {
    return redraw();
}

std::string TerminalRenderer::render(const UnitEvent &event) {
    // Stations are numbered from 1, in the order of the ports given to the constructor; an event
    // with any other number draws nothing.
    if (event.station < 1 || static_cast<std::size_t>(event.station) > m_rows.size())
        return {};
    Row &row = m_rows[static_cast<std::size_t>(event.station - 1)];
    // Every event carries the unit in hand, which the station tally shows.
    row.sequence = event.sequence;
    switch (event.kind) {
    case UnitEvent::Kind::Connected:
        // A row that has ended a unit waits for the next one; before its first unit it asks for
        // the boot mode.
        row.status = row.unitsDone + row.unitsFailed > 0 ? "waiting for the next unit"
                                                         : "restart into boot mode";
        m_note = m_station ? "Connect each next unit and restart it into its boot mode."
                           : "Restart each unit into its boot mode now.";
        break;
    case UnitEvent::Kind::BootMode:
        // Only per-unit progress is cleared; summaries and the done and failed tallies carry over
        // to the next unit.
        row.file.clear(); // a new unit on a station
        row.bytes = row.sizeBytes = 0;
        row.rate = 0;
        row.fileResults.clear();
        row.fileUnfinished = false;
        row.status = "boot mode";
        break;
    case UnitEvent::Kind::FileStarted:
        row.file = event.file;
        row.bytes = 0;
        row.sizeBytes = event.sizeBytes;
        row.rate = 0;
        row.status = "writing";
        row.fileUnfinished = true;
        break;
    case UnitEvent::Kind::Progress:
        // Only marks the drawing stale, so many progress events between ticks cost one redraw.
        row.bytes = event.bytes;
        row.rate = event.rate;
        m_dirty = true;
        return {}; // drawn at the next tick
    case UnitEvent::Kind::FileWritten:
        row.bytes = event.bytes;
        row.rate = event.rate;
        row.status = "written";
        fileEnded(row, event, "written");
        break;
    case UnitEvent::Kind::FileRetry:
        row.status = "starting again, attempt " + std::to_string(event.attempts);
        break;
    case UnitEvent::Kind::FileFailed:
        row.status = "file failed";
        fileEnded(row, event, "failed");
        break;
    case UnitEvent::Kind::Rebooted:
        row.status = "reboot sent";
        break;
    case UnitEvent::Kind::Done:
    case UnitEvent::Kind::Failed:
        unitEnded(row, event);
        break;
    case UnitEvent::Kind::LatencyTimerKept:
        return warningAbove(row.port + ": warning: " + event.reason);
    }
    return redraw();
}

void TerminalRenderer::fileEnded(Row &row, const UnitEvent &event, const char *result) {
    // For example "os.pr written after 3 attempts"; a single attempt leaves the count out.
    std::string text = event.file + " " + result;
    if (event.attempts > 1)
        text += " after " + std::to_string(event.attempts) + " attempts";
    row.fileResults.push_back(std::move(text));
    row.fileUnfinished = false;
}

void TerminalRenderer::unitEnded(Row &row, const UnitEvent &event) {
    const bool done = event.kind == UnitEvent::Kind::Done;
    if (done) {
        ++row.unitsDone;
        row.status = "DONE";
    } else {
        ++row.unitsFailed;
        row.status = "FAILED: " + event.reason;
    }
    // "/dev/ttyUSB0 #2: failed (os.pr written, firmware.pr not finished): no acknowledgement"
    std::vector<std::string> files = row.fileResults;
    if (row.fileUnfinished && !row.file.empty())
        files.push_back(row.file + " not finished");
    std::string summary = row.port +
                          (m_station ? " #" + std::to_string(event.sequence) : std::string()) +
                          ": " + (done ? "done" : "failed");
    for (std::size_t i = 0; i < files.size(); ++i)
        summary += (i == 0 ? " (" : ", ") + files[i] + (i + 1 == files.size() ? ")" : "");
    if (!done)
        summary += ": " + event.reason;
    row.summaries.push_back(std::move(summary));
    row.fileResults.clear();
    row.fileUnfinished = false;
}

std::string TerminalRenderer::warningAbove(const std::string &warning) {
    std::string text;
    // The warning takes the note line's place, and may wrap: the lines are drawn anew below
    // it, and later redraws never reach above them.
    if (m_drawnLines > 0)
        text = "\x1b[" + std::to_string(m_drawnLines) + "A\x1b[J";
    text += warning + "\n";
    m_drawnLines = 0;
    return text + redraw();
}

std::string TerminalRenderer::tick() {
    // Only progress leaves the drawing stale, since every other event redraws at once.
    return m_dirty ? redraw() : std::string();
}

std::string TerminalRenderer::end() {
    std::string text = m_dirty ? redraw() : std::string();
    // Summaries follow in port order, each port's units in the order they ended.
    for (const Row &row : m_rows) {
        for (const std::string &summary : row.summaries)
            text += summary + "\n";
    }
    return text;
}

std::size_t TerminalRenderer::lineWidth() const {
    // For example, 80 columns give 79. The check above 1 keeps the width at least 1 for a terminal
    // that reports a single column.
    std::size_t columns = m_columns ? m_columns() : 0;
    if (columns == 0)
        columns = kDefaultColumns;
    return columns > 1 ? columns - 1 : 1;
}

std::vector<std::string> TerminalRenderer::lines() const {
    const std::size_t width = lineWidth();
    std::size_t bytesWidth = 0;
    std::size_t rateWidth = 0;
    std::size_t tallyWidth = 0;
    // A first pass over all rows sizes the columns so that they line up from row to row.
    for (const Row &row : m_rows) {
        if (m_station)
            tallyWidth = std::max(tallyWidth, row.tallyText().size());
        bytesWidth = std::max(bytesWidth, row.bytesText().size());
        rateWidth = std::max(rateWidth, row.rateText().size());
    }
    std::vector<std::string> shown{cut(m_note, width)};
    for (const Row &row : m_rows) {
        const std::string tally =
            m_station ? padded(row.tallyText(), tallyWidth) + "  " : std::string();
        const std::string head = padded(row.port, m_portWidth) + "  " + tally +
                                 padded(row.file.empty() ? "-" : row.file, kFileWidth) + " [";
        // Built by appending: GCC 12 at -O3 takes `"]" + std::string&&` for an overlapping
        // copy (-Wrestrict) when it inlines the insert.
        std::string tail = "]";
        tail += column(row.bytesText(), bytesWidth) + column(row.rateText(), rateWidth) + "  " +
                row.status;
        const std::size_t fixed = head.size() + tail.size();
        // For example, at width 79: fixed 60 leaves 19 for the bar; fixed 75 leaves 4, which is
        // clamped up to 8, and the line is then cut to 79; room 30 is clamped down to 20.
        const std::size_t room = width > fixed ? width - fixed : 0;
        const std::size_t barWidth = std::clamp(room, kNarrowestBar, kBarWidth);
        shown.push_back(cut(head + bar(row.bytes, row.sizeBytes, barWidth) + tail, width));
    }
    if (!m_notice.empty())
        shown.push_back(cut(m_notice, width));
    return shown;
}

std::string TerminalRenderer::notice(const std::string &text) {
    m_notice = text;
    return redraw();
}

std::string TerminalRenderer::redraw() {
    std::string text;
    if (m_drawnLines > 0)
        text = "\x1b[" + std::to_string(m_drawnLines) + "A"; // back to the note line
    const std::vector<std::string> shown = lines();
    for (const std::string &line : shown)
        text += kClearLine + line + "\n";
    // Every line ends with a newline, so the cursor rests just below the last one, which is
    // m_drawnLines lines below the note.
    m_drawnLines = shown.size();
    m_dirty = false;
    return text;
}

} // namespace flash
