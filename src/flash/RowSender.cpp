/*
 * Runs a background thread that pushes unit log lines into the database: first the start-up
 * backlog, checked by id in batches so only missing lines are inserted, then rows queued by
 * send(), in inserts of up to kRowsPerInsert. The program and the thread share one Shared block
 * guarded by its mutex and condition variable: send() appends rows, finish() sets draining and
 * then stopping and waits for ended, and the thread raises Unreachable and Back notices.
 */
#include "flash/RowSender.h"

#include "flash/UnitDatabase.h"

#include <algorithm>
#include <set>
#include <vector>

namespace flash {

namespace {

// How long a stopped thread gets to leave a call to libpq before it is left behind.
constexpr auto kLeaveTime = std::chrono::seconds(1);

} // namespace

RowSender::RowSender(std::string conninfo, std::unique_ptr<LogBacklog> backlog, NoticeSink notices)
    : m_conninfo(std::move(conninfo)), m_backlog(std::move(backlog)),
      m_notices(std::move(notices)) {
    // Known before the thread starts, so the first notice's unsent count already includes the
    // backlog.
    if (m_backlog)
        m_shared->backlogLeft = m_backlog->linesLeft();
}

RowSender::~RowSender() {
    finish(std::chrono::milliseconds(0));
}

void RowSender::start() {
    // The thread gets its own shared_ptr copies, so Shared and the backlog outlive this object if
    // the thread is detached.
    m_thread = std::thread(&RowSender::run, m_shared, m_conninfo, m_backlog, m_notices);
}

void RowSender::send(std::string line) {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->rows.push_back(std::move(line));
    m_shared->changed.notify_all();
}

std::size_t RowSender::finish(std::chrono::milliseconds drainTime) {
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    if (m_thread.joinable()) {
        shared.draining = true;
        shared.changed.notify_all();
        // First phase: up to drainTime for the thread to empty the queue and end by itself; then
        // stopping cuts short any retry wait, with kLeaveTime more to end.
        shared.changed.wait_for(lock, drainTime, [&] { return shared.ended; });
        shared.stopping = true;
        shared.changed.notify_all();
        shared.changed.wait_for(lock, kLeaveTime, [&] { return shared.ended; });
        const bool ended = shared.ended;
        lock.unlock();
        if (ended)
            m_thread.join();
        else
            m_thread.detach(); // it holds what it uses, and ends with the program
        lock.lock();
    }
    // Rows are erased only after their insert succeeds, so a batch in flight when the thread was
    // left behind still counts as unsent.
    return shared.unsent();
}

void RowSender::run(std::shared_ptr<Shared> shared, std::string conninfo,
                    std::shared_ptr<LogBacklog> backlog, NoticeSink notices) {
    UnitDatabase database(std::move(conninfo));
    auto retry = std::chrono::milliseconds(kFirstRetry);
    bool failureTold = false;
    // Kept across failures, so a retry asks again about the same batch instead of reading further.
    std::vector<LogBacklog::Line> checking; // the log's lines in hand, not yet known sent

    // Told while the program listens: never once finish() has returned, as it may have
    // left this thread behind.
    const auto tell = [&](Notice::Kind kind, const std::string &reason) {
        const std::lock_guard lock(shared->mutex);
        if (!shared->stopping)
            notices({kind, reason, shared->unsent()});
    };
    // After a failed call: tell it once, then wait before the next try. False to end.
    const auto failed = [&](const std::string &reason) {
        database.disconnect();
        if (!failureTold) {
            failureTold = true;
            tell(Notice::Kind::Unreachable, reason);
        }
        std::unique_lock lock(shared->mutex);
        // Only stopping ends the wait early, so finish() never sits out a long retry delay.
        shared->changed.wait_for(lock, retry, [&] { return shared->stopping; });
        // Doubling from 250 ms: 500, 1000, 2000, 4000, 8000, then 8000 ms for every further
        // failure.
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
        return !shared->stopping;
    };
    // After a call the database took: the line is back, and the next failure waits least.
    const auto succeeded = [&] {
        retry = kFirstRetry;
        if (failureTold) {
            failureTold = false;
            tell(Notice::Kind::Back, {});
        }
    };
    const auto sendAll = [&](const std::vector<std::string> &lines, std::string &error) {
        // 250 missing lines go as inserts of 100, 100 and 50; if the third fails, the retry asks
        // about the ids again, so the first 200 are then present and not sent twice.
        for (std::size_t first = 0; first < lines.size(); first += kRowsPerInsert) {
            const auto from = lines.begin() + static_cast<std::ptrdiff_t>(first);
            const auto to = lines.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(lines.size(), first + kRowsPerInsert));
            if (!database.insert(std::vector<std::string>(from, to), error))
                return false;
        }
        return true;
    };

    for (;;) {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->stopping)
                break;
        }
        std::string error;
        if (!database.connected()) {
            if (database.connect(error) != UnitDatabase::Reach::Connected) {
                if (!failed(error))
                    break;
                continue;
            }
        }

        // The log's lines first: ask which the database has, send the others.
        if (backlog && (!checking.empty() || backlog->linesLeft() > 0)) {
            if (checking.empty())
                checking = backlog->next(kIdsPerQuestion);
            std::vector<std::string> ids;
            for (const auto &line : checking)
                ids.push_back(line.id);
            std::vector<std::string> present;
            // An empty batch, when every line read was passed over, skips the question and only
            // moves the count on.
            if (!ids.empty() && !database.existingIds(ids, present, error)) {
                if (!failed(error))
                    break;
                continue;
            }
            const std::set<std::string> there(present.begin(), present.end());
            std::vector<std::string> missing;
            for (const auto &line : checking) {
                if (there.count(line.id) == 0)
                    missing.push_back(line.json);
            }
            if (!sendAll(missing, error)) {
                if (!failed(error))
                    break;
                continue;
            }
            succeeded();
            checking.clear();
            const std::lock_guard lock(shared->mutex);
            shared->backlogLeft = backlog->linesLeft();
            shared->changed.notify_all();
            // Back to the stop check: the whole backlog is handled before any queued row.
            continue;
        }

        std::vector<std::string> rows;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] {
                return shared->stopping || shared->draining || !shared->rows.empty();
            });
            // Draining ends the thread only once the queue is empty; rows still queued keep going
            // until sent or until stopping is set.
            if (shared->stopping || shared->rows.empty())
                break; // stopped, or drained
            const std::size_t count = std::min(shared->rows.size(), kRowsPerInsert);
            // Copied, not moved out, so the rows stay queued and counted until the insert
            // succeeds.
            rows.assign(shared->rows.begin(),
                        shared->rows.begin() + static_cast<std::ptrdiff_t>(count));
        }
        if (!database.insert(rows, error)) {
            if (!failed(error))
                break;
            continue;
        }
        succeeded();
        const std::lock_guard lock(shared->mutex);
        shared->rows.erase(shared->rows.begin(),
                           shared->rows.begin() + static_cast<std::ptrdiff_t>(rows.size()));
        shared->changed.notify_all();
    }
    database.disconnect();
    const std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
}

} // namespace flash
