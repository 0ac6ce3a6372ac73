#pragma once

#include "flash/LogBacklog.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace flash {

// Sends the units' log lines to the line's database on a thread of its own, so that the
// database never holds up a unit: first the lines the log held at the start and the database
// does not, then each new line in the order it was logged. While the server cannot be reached
// the rows wait and the thread tries again, waiting longer each time up to a limit; the
// connection is libpq's, used on that thread only.
class RowSender {
public:
    static constexpr auto kFirstRetry = std::chrono::milliseconds(250);
    static constexpr auto kLongestRetry = std::chrono::seconds(8);
    static constexpr std::size_t kRowsPerInsert = 100;
    static constexpr std::size_t kIdsPerQuestion = 500;

    struct Notice {
        enum class Kind {
            Unreachable, // the first failure after a good spell (or at the start)
            Back,        // the database takes rows again after Unreachable
        };
        Kind kind;
        std::string reason; // for Unreachable
        std::size_t unsent; // rows waiting at that moment (the log's unchecked lines included)
    };
    // Called on the sender's thread.
    using NoticeSink = std::function<void(const Notice &)>;

    // `backlog` is the log as it was at the start (null for none).
    RowSender(std::string conninfo, std::unique_ptr<LogBacklog> backlog, NoticeSink notices);
    ~RowSender(); // as finish() with no time to drain
    RowSender(const RowSender &) = delete;
    RowSender &operator=(const RowSender &) = delete;

    void start();
    // A unit's line, once it is on the disk; any thread.
    void send(std::string line);
    // Gives the rows waiting at most `drainTime` to go out, then stops the thread; returns how
    // many rows were not sent (they go out at the next start, from the log).
    std::size_t finish(std::chrono::milliseconds drainTime);

private:
    // What the thread and the program share; the thread keeps it alive should it be left
    // behind in a call to a server that does not answer.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> rows;
        std::size_t backlogLeft = 0;
        bool stopping = false; // end now
        bool draining = false; // end once nothing waits
        bool ended = false;
        std::size_t unsent() const { return rows.size() + backlogLeft; }
    };

    static void run(std::shared_ptr<Shared> shared, std::string conninfo,
                    std::shared_ptr<LogBacklog> backlog, NoticeSink notices);

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::string m_conninfo;
    std::shared_ptr<LogBacklog> m_backlog;
    NoticeSink m_notices;
    std::thread m_thread;
};

} // namespace flash
