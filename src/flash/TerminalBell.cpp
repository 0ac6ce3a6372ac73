/*
 * Counts owed rings in m_due, rings the first at once and the rest on a repeating timer;
 * BellRenderer turns unit results into rings and forwards each call to the renderer it wraps.
 */
#include "flash/TerminalBell.h"

#include <algorithm>
#include <thread>

namespace flash {

TerminalBell::TerminalBell(std::FILE *terminal) : m_terminal(terminal) {
    m_spacing.setInterval(kRingSpacing);
    QObject::connect(&m_spacing, &QTimer::timeout, [this] {
        // The timer stops itself on the first tick with nothing owed, so isActive() tells ring()
        // whether a sequence is already running.
        if (m_due > 0)
            ringOnce();
        else
            m_spacing.stop();
    });
}

TerminalBell::~TerminalBell() {
    // The program's end waits for one failed unit's rings at most; more would only be noise.
    m_due = std::min(m_due, kMostRingsAtEnd);
    // Sleeps instead of relying on the timer: for example, 5 rings owed become 3, rung over about
    // 750 ms.
    while (m_due > 0) {
        std::this_thread::sleep_for(kRingSpacing);
        ringOnce();
    }
}

void TerminalBell::ring(int times) {
    if (times <= 0)
        return;
    m_due += times;
    if (!m_spacing.isActive()) {
        ringOnce();
        m_spacing.start();
    }
}

void TerminalBell::ringOnce() {
    std::fputc('\a', m_terminal);
    std::fflush(m_terminal);
    --m_due;
}

BellRenderer::BellRenderer(std::unique_ptr<OutputRenderer> shown, std::FILE *terminal)
    : m_shown(std::move(shown)), m_bell(terminal) {}

std::string BellRenderer::render(const UnitEvent &event) {
    if (event.kind == UnitEvent::Kind::Done)
        m_bell.ring(kRingsDone);
    else if (event.kind == UnitEvent::Kind::Failed)
        m_bell.ring(kRingsFailed);
    return m_shown->render(event);
}

} // namespace flash
