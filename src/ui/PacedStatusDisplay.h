#pragma once

#include "loader/TickSource.h"
#include "ui/StatusPanelBar.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QProgressBar;

namespace ui {

// The status panels and the progress bar as the connection writes them. During a transfer
// the connection writes them at every block, hundreds of times a second; drawing each of
// those values would take more of the processor than the transfer itself. While paced, a
// value is kept and shown with the others at most once per kShowIntervalMs, always the
// latest one; unpaced, and whenever showNow() is called, everything is shown at once.
class PacedStatusDisplay {
public:
    // Ten times a second: as often as a person reads changing figures, and a third of the
    // drawing that thirty times would take.
    static constexpr std::uint32_t kShowIntervalMs = 100;
    // Kept values wait at most this long for a moment that suits the caller.
    static constexpr std::uint32_t kShowOverdueMs = 200;

    PacedStatusDisplay(StatusPanelBar &panels, QProgressBar &progress,
                       const loader::TickSource &clock);

    void setPanelText(int panel, const std::string &text);
    void setProgressRange(std::int32_t minimum, std::int32_t maximum);
    void setProgressPosition(std::int32_t position);

    // Turning pacing off shows what is kept at once.
    void setPaced(bool paced);
    bool paced() const { return m_paced; }

    // Shows the kept values when kShowIntervalMs has passed since values were last shown.
    void showIfDue();
    // The same once kShowOverdueMs has passed.
    void showIfOverdue();
    // Shows every kept value now.
    void showNow();
    // How long until the kept values are due to be shown; nothing when none is kept.
    std::optional<std::uint32_t> msUntilDue() const;

    // How many times changed values have been handed to the widgets.
    std::uint64_t showCount() const { return m_showCount; }

private:
    struct ProgressRange {
        std::int32_t minimum;
        std::int32_t maximum;
    };

    bool anythingKept() const;
    // How long until the kept values have waited `intervalMs`; nothing when none is kept.
    std::optional<std::uint32_t> msUntilKeptFor(std::uint32_t intervalMs) const;

    StatusPanelBar &m_panels;
    QProgressBar &m_progress;
    const loader::TickSource &m_clock;
    bool m_paced = false;
    // Values not shown yet; a value equal to the one shown is not kept.
    std::array<std::optional<std::string>, StatusPanelBar::kPanelCount> m_keptTexts{};
    std::optional<ProgressRange> m_keptRange;
    std::optional<std::int32_t> m_keptPosition;
    // What the widgets were last given.
    std::array<std::string, StatusPanelBar::kPanelCount> m_shownTexts{};
    ProgressRange m_shownRange{0, 0};
    std::uint32_t m_lastShownMs = 0;
    bool m_shownBefore = false;
    std::uint64_t m_showCount = 0;
};

} // namespace ui
