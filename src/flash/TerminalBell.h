#pragma once

#include "flash/OutputRenderer.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace flash {

// Rings the terminal's bell for operators who cannot watch the screen. The rings of one
// call come far enough apart to be counted; calls that come while some are still due are
// rung after them. Lives on the main thread.
class TerminalBell {
public:
    static constexpr std::chrono::milliseconds kRingSpacing{250};
    static constexpr int kMostRingsAtEnd = 3;

    explicit TerminalBell(std::FILE *terminal);
    // Rings what is still due before it goes, so that the last unit's rings are heard.
    ~TerminalBell();
    TerminalBell(const TerminalBell &) = delete;
    TerminalBell &operator=(const TerminalBell &) = delete;

    void ring(int times);
    int ringsDue() const { return m_due; }

private:
    void ringOnce();

    std::FILE *m_terminal;
    int m_due = 0;
    QTimer m_spacing;
};

// Passes every event on to `shown` and rings the bell once for a unit done and three times
// for a unit that failed (or was interrupted).
class BellRenderer final : public OutputRenderer {
public:
    static constexpr int kRingsDone = 1;
    static constexpr int kRingsFailed = 3;

    BellRenderer(std::unique_ptr<OutputRenderer> shown, std::FILE *terminal);

    std::string begin() override { return m_shown->begin(); }
    std::string render(const UnitEvent &event) override;
    std::string tick() override { return m_shown->tick(); }
    std::string end() override { return m_shown->end(); }

private:
    std::unique_ptr<OutputRenderer> m_shown;
    TerminalBell m_bell;
};

} // namespace flash
