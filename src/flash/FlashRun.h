#pragma once

#include "flash/FirmwareImages.h"
#include "flash/FlashOptions.h"
#include "flash/OutputRenderer.h"
#include "flash/RunStop.h"
#include "flash/UnitEvent.h"
#include "flash/UnitJob.h"
#include "flash/UnitLog.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace flash {

inline constexpr int kExitAllDone = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// Flashes every unit of the options at once, one job per port (a station's units one after
// another), and renders their events on the main thread as they come.
class FlashRun final : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickMs = 100;

    // `notes` gets the one note for the person at the units (restart them into boot mode)
    // when the renderer does not show it; null for none. With `reportProgress` the renderer
    // also gets an event per acknowledged block. `log` (null for none) gets a line per unit.
    FlashRun(const FlashOptions &options, std::shared_ptr<const FirmwareImages> images,
             UnitLog *log, OutputRenderer &renderer, std::FILE *output, std::FILE *notes,
             const std::atomic<bool> &stopRequested, bool reportProgress);
    ~FlashRun() override;

    // Returns when every unit has ended and every port is closed: kExitAllDone,
    // kExitSomeFailed (also when a log line could not be written: the run stops then) or
    // kExitInterrupted.
    int run();
    // Why a log line could not be written, once run() has returned; empty when all were.
    std::string logError() const;
    // Renders a notice about the run as a whole on the main thread; any thread, while run()
    // has not returned.
    void notice(const std::string &text);

private:
    void deliver(const UnitEvent &event);
    void write(const std::string &text);

    const FlashOptions &m_options;
    std::shared_ptr<const FirmwareImages> m_images;
    UnitLog *m_log;
    OutputRenderer &m_renderer;
    std::FILE *m_output;
    std::FILE *m_notes;
    RunStop m_stop;
    bool m_reportProgress;
    std::vector<std::unique_ptr<UnitJob>> m_jobs;
    QEventLoop m_loop;
    QTimer m_tick;
    int m_running = 0;
    bool m_noteGiven = false;
};

} // namespace flash
