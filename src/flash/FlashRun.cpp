/*
 * Runs one UnitJob thread per port and brings their events back to the thread calling run(), where
 * the renderer turns them into text for the output stream. Each job's sink and notice() post
 * queued calls to this object, so rendering and writing happen only inside run()'s local event
 * loop. run() builds every job, starts them, loops until each job's finished signal has counted
 * m_running down to zero, then waits for the threads and picks the exit code.
 */
#include "flash/FlashRun.h"

#include <QMetaObject>

#include <chrono>

namespace flash {

FlashRun::FlashRun(const FlashOptions &options, std::shared_ptr<const FirmwareImages> images,
                   UnitLog *log, OutputRenderer &renderer, std::FILE *output, std::FILE *notes,
                   const std::atomic<bool> &stopRequested, bool reportProgress)
    : m_options(options), m_images(std::move(images)), m_log(log), m_renderer(renderer),
      m_output(output), m_notes(notes), m_stop(stopRequested), m_reportProgress(reportProgress) {
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { write(m_renderer.tick()); });
}

FlashRun::~FlashRun() = default; // each job waits for its thread

int FlashRun::run() {
    // Rounded to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, truncated to 1235 ms.
    const auto longestSilence =
        std::chrono::milliseconds(static_cast<std::int64_t>(m_options.waitSeconds * 1000.0 + 0.5));
    for (int i = 0; i < m_options.ports.size(); ++i) {
        UnitPlan plan;
        plan.station = i + 1;
        plan.port = m_options.ports[i];
        plan.linkIndex = m_options.linkIndex;
        plan.files = m_options.files;
        plan.reboot = m_options.reboot;
        plan.longestSilence = longestSilence;
        plan.reportProgress = m_reportProgress;
        plan.retries = m_options.retries;
        plan.productionStation = m_options.station;
        plan.unitsPerStation = m_options.unitsPerStation;
        // Called on the job's thread; the event is captured by value so the queued call owns its
        // own copy.
        auto sink = [this](const UnitEvent &event) {
            QMetaObject::invokeMethod(
                this, [this, event] { deliver(event); }, Qt::QueuedConnection);
        };
        m_jobs.push_back(std::make_unique<UnitJob>(std::move(plan), m_images, m_log, m_stop, sink));
        // Queued after the job's last event, which its thread posted before it finished.
        connect(m_jobs.back().get(), &QThread::finished, this, [this] {
            if (--m_running == 0)
                m_loop.quit();
        });
    }

    write(m_renderer.begin());
    m_running = static_cast<int>(m_jobs.size());
    for (auto &job : m_jobs)
        job->start();
    m_tick.start();
    // With no ports nothing would ever quit the loop, so it is skipped.
    if (m_running > 0)
        m_loop.exec();
    m_tick.stop();
    for (auto &job : m_jobs)
        job->wait();
    write(m_renderer.end());

    // A log failure outranks a signal, and both outrank the jobs' own results.
    if (m_stop.logFailed.load())
        return kExitSomeFailed;
    if (m_stop.signalled.load())
        return kExitInterrupted;
    for (const auto &job : m_jobs) {
        if (job->unitsFailed() > 0)
            return kExitSomeFailed;
    }
    return kExitAllDone;
}

std::string FlashRun::logError() const {
    for (const auto &job : m_jobs) {
        if (!job->logError().empty())
            return job->logError();
    }
    return {};
}

void FlashRun::notice(const std::string &text) {
    QMetaObject::invokeMethod(
        this, [this, text] { write(m_renderer.notice(text)); }, Qt::QueuedConnection);
}

void FlashRun::deliver(const UnitEvent &event) {
    // One note per run, at the first Connected event of any unit.
    if (event.kind == UnitEvent::Kind::Connected && !m_noteGiven && m_notes != nullptr) {
        m_noteGiven = true;
        std::fputs("firmware-flash: restart each unit into its boot mode now\n", m_notes);
        std::fflush(m_notes);
    }
    write(m_renderer.render(event));
}

void FlashRun::write(const std::string &text) {
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), m_output);
    std::fflush(m_output);
}

} // namespace flash
