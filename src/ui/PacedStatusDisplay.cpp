/*
 * Each setter stores its value as kept, to be handed to the widgets by showNow, which unpaced
 * setters call at once. When paced, the caller's loop calls showIfDue or showIfOverdue at suitable
 * moments and uses msUntilDue to bound its waits. The shown copies let a write equal to what is on
 * screen cancel a kept value instead of redrawing.
 */
#include "ui/PacedStatusDisplay.h"

#include <QProgressBar>
#include <QString>

namespace ui {

PacedStatusDisplay::PacedStatusDisplay(StatusPanelBar &panels, QProgressBar &progress,
                                       const loader::TickSource &clock)
    : m_panels(panels), m_progress(progress), m_clock(clock) {
    // Starts from what the widgets already hold, so a first write equal to it is not kept.
    for (int panel = 0; panel < StatusPanelBar::kPanelCount; ++panel)
        m_shownTexts[static_cast<std::size_t>(panel)] = m_panels.panelText(panel).toStdString();
    m_shownRange = {m_progress.minimum(), m_progress.maximum()};
}

void PacedStatusDisplay::setPanelText(int panel, const std::string &text) {
    if (panel < 0 || panel >= StatusPanelBar::kPanelCount)
        return;
    const auto index = static_cast<std::size_t>(panel);
    // Writing back the shown text drops a kept change: shown "A", kept "B", then "A" leaves
    // nothing to show.
    if (text == m_shownTexts[index])
        m_keptTexts[index].reset();
    else
        m_keptTexts[index] = text;
    if (!m_paced)
        showNow();
}

void PacedStatusDisplay::setProgressRange(std::int32_t minimum, std::int32_t maximum) {
    // An empty range would turn the bar into a busy indicator; an empty file shows an empty
    // bar instead.
    m_keptRange = ProgressRange{minimum, maximum > minimum ? maximum : minimum + 1};
    // A new range also brings the bar back to its start: (0, 0) becomes 0 to 1 with position 0.
    m_keptPosition = minimum;
    if (!m_paced)
        showNow();
}

void PacedStatusDisplay::setProgressPosition(std::int32_t position) {
    // With a range kept the position is always kept, since the new range may move the bar's value.
    if (!m_keptRange && position == m_progress.value())
        m_keptPosition.reset();
    else
        m_keptPosition = position;
    if (!m_paced)
        showNow();
}

void PacedStatusDisplay::setPaced(bool paced) {
    m_paced = paced;
    if (!m_paced)
        showNow();
}

bool PacedStatusDisplay::anythingKept() const {
    for (const auto &text : m_keptTexts) {
        if (text)
            return true;
    }
    return m_keptRange || m_keptPosition;
}

std::optional<std::uint32_t> PacedStatusDisplay::msUntilKeptFor(std::uint32_t intervalMs) const {
    if (!anythingKept())
        return std::nullopt;
    if (!m_shownBefore)
        return 0;
    const std::uint32_t sinceShown = m_clock.tickMs() - m_lastShownMs; // wraps as the counter
    // With an interval of 100 and 30 ms gone since the last showing, 70 is left; before any
    // showing, kept values are due at once.
    return sinceShown >= intervalMs ? 0 : intervalMs - sinceShown;
}

std::optional<std::uint32_t> PacedStatusDisplay::msUntilDue() const {
    return msUntilKeptFor(kShowIntervalMs);
}

void PacedStatusDisplay::showIfDue() {
    if (msUntilKeptFor(kShowIntervalMs) == 0U)
        showNow();
}

void PacedStatusDisplay::showIfOverdue() {
    if (msUntilKeptFor(kShowOverdueMs) == 0U)
        showNow();
}

void PacedStatusDisplay::showNow() {
    bool changed = false;
    for (int panel = 0; panel < StatusPanelBar::kPanelCount; ++panel) {
        auto &kept = m_keptTexts[static_cast<std::size_t>(panel)];
        if (!kept)
            continue;
        m_panels.setPanelText(panel, QString::fromStdString(*kept));
        m_shownTexts[static_cast<std::size_t>(panel)] = std::move(*kept);
        kept.reset();
        changed = true;
    }
    if (m_keptRange) {
        if (m_keptRange->minimum != m_shownRange.minimum ||
            m_keptRange->maximum != m_shownRange.maximum) {
            m_progress.setRange(m_keptRange->minimum, m_keptRange->maximum);
            m_shownRange = *m_keptRange;
            changed = true;
        }
        m_keptRange.reset();
    }
    if (m_keptPosition) {
        // Compared with the bar itself: a new range may have moved its value.
        if (*m_keptPosition != m_progress.value()) {
            m_progress.setValue(*m_keptPosition);
            changed = true;
        }
        m_keptPosition.reset();
    }
    // Only real changes restart the interval, so kept values that all matched the widgets leave
    // the next ones due as before.
    if (!changed)
        return;
    ++m_showCount;
    m_lastShownMs = m_clock.tickMs();
    m_shownBefore = true;
}

} // namespace ui
