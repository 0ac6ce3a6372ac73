#include "flash/TerminalRenderer.h"

#include <algorithm>

namespace flash {

namespace {

// Cursor to the start of the line, and the line cleared.
const char *const kClearLine = "\r\x1b[2K";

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

} // namespace

TerminalRenderer::TerminalRenderer(std::vector<std::string> ports) {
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
    if (event.unit < 1 || static_cast<std::size_t>(event.unit) > m_rows.size())
        return {};
    Row &row = m_rows[static_cast<std::size_t>(event.unit - 1)];
    switch (event.kind) {
    case UnitEvent::Kind::Connected:
        row.status = "restart into boot mode";
        m_note = "Restart each unit into its boot mode now.";
        break;
    case UnitEvent::Kind::BootMode:
        row.status = "boot mode";
        break;
    case UnitEvent::Kind::FileStarted:
        row.file = event.file;
        row.bytes = 0;
        row.sizeBytes = event.sizeBytes;
        row.rate = 0;
        row.status = "writing";
        break;
    case UnitEvent::Kind::Progress:
        row.bytes = event.bytes;
        row.rate = event.rate;
        m_dirty = true;
        return {}; // drawn at the next tick
    case UnitEvent::Kind::FileWritten:
        row.bytes = event.bytes;
        row.rate = event.rate;
        row.status = "written";
        break;
    case UnitEvent::Kind::FileFailed:
        row.status = "file failed";
        break;
    case UnitEvent::Kind::Rebooted:
        row.status = "reboot sent";
        break;
    case UnitEvent::Kind::Done:
        row.status = "DONE";
        break;
    case UnitEvent::Kind::Failed:
        row.status = "FAILED: " + event.reason;
        row.failure = event.reason;
        break;
    }
    return redraw();
}

std::string TerminalRenderer::tick() {
    return m_dirty ? redraw() : std::string();
}

std::string TerminalRenderer::end() {
    std::string text = m_dirty ? redraw() : std::string();
    for (const Row &row : m_rows) {
        if (!row.failure.empty())
            text += row.port + ": " + row.failure + "\n";
    }
    return text;
}

std::vector<std::string> TerminalRenderer::lines() const {
    std::vector<std::string> shown{m_note};
    for (const Row &row : m_rows)
        shown.push_back(rowText(row));
    return shown;
}

std::string TerminalRenderer::redraw() {
    std::string text;
    if (m_drawn)
        text = "\x1b[" + std::to_string(m_rows.size() + 1) + "A"; // back to the note line
    for (const std::string &line : lines())
        text += kClearLine + cut(line, kLineWidth) + "\n";
    m_drawn = true;
    m_dirty = false;
    return text;
}

std::string TerminalRenderer::rowText(const Row &row) const {
    std::string bar(kBarWidth, '.');
    if (row.sizeBytes > 0) {
        const auto filled = static_cast<std::size_t>(
            std::min<std::uint64_t>(row.bytes, row.sizeBytes) * kBarWidth / row.sizeBytes);
        std::fill_n(bar.begin(), filled, '#');
    }
    const std::string bytes =
        row.sizeBytes > 0 ? std::to_string(row.bytes) + "/" + std::to_string(row.sizeBytes) + " B"
                          : std::string();
    const std::string rate = row.rate > 0 ? std::to_string(row.rate) + " B/s" : std::string();
    return padded(row.port, m_portWidth) + "  " + padded(row.file.empty() ? "-" : row.file, 11) +
           " [" + bar + "] " + rightAligned(bytes, 21) + " " + rightAligned(rate, 11) + "  " +
           row.status;
}

} // namespace flash
