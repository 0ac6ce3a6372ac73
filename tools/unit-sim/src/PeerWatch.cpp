/*
 * Watches the other side of a pseudo-terminal for openings and closings. start adds an inotify
 * watch on the peer's path and remembers the master descriptor. changes drains the events into
 * Opened and Closed reports, and a hang-up on the master catches closings the count missed.
 * m_holders counts open descriptors and m_open holds the last reported state, so only changes are
 * reported.
 */
#include "PeerWatch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace unitsim {

namespace {

constexpr std::size_t kNotifyBufferBytes = 4096;

} // namespace

PeerWatch::~PeerWatch() {
    stop();
}

// The master descriptor is not owned: stop forgets it without closing it.
bool PeerWatch::start(int masterFd, const std::string &peerPath, std::string &error) {
    stop();
    m_notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notifyFd < 0 ||
        ::inotify_add_watch(m_notifyFd, peerPath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = "cannot watch " + peerPath + " for openings: " + std::strerror(errno);
        stop();
        return false;
    }
    m_masterFd = masterFd;
    return true;
}

void PeerWatch::stop() {
    if (m_notifyFd >= 0)
        ::close(m_notifyFd);
    m_notifyFd = -1;
    m_masterFd = -1;
    m_open = false;
    m_holders = 0;
}

std::vector<PeerWatch::Change> PeerWatch::changes() {
    std::vector<Change> changes;
    if (m_masterFd < 0)
        return changes;
    alignas(inotify_event) char buffer[kNotifyBufferBytes];
    // Reads until read returns 0 or an error other than EINTR; on a non-blocking descriptor an
    // empty queue gives EAGAIN.
    for (;;) {
        const ssize_t count = ::read(m_notifyFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        for (ssize_t at = 0; at < count;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++m_holders;
                opened(changes);
            }
            if (event->mask & IN_CLOSE) {
                // The count never goes below zero, yet a close with none counted still reports a
                // closing if the peer was open.
                if (m_holders > 0)
                    --m_holders;
                if (m_holders == 0)
                    closed(changes);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A closing is reported before the hang-up shows, so a hang-up with holders left means
    // that closings were reported as one.
    if (m_holders > 0 && hungUp()) {
        m_holders = 0;
        closed(changes);
    }
    return changes;
}

// Retried on EINTR; a failing poll counts as a hang-up.
bool PeerWatch::hungUp() const {
    pollfd entry{m_masterFd, 0, 0};
    int result;
    do {
        result = ::poll(&entry, 1, 0);
    } while (result < 0 && errno == EINTR);
    return result < 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Reports only a change of state: two openings and then one closing yield just Opened.
void PeerWatch::opened(std::vector<Change> &changes) {
    if (!m_open)
        changes.push_back(Change::Opened);
    m_open = true;
}

void PeerWatch::closed(std::vector<Change> &changes) {
    if (m_open)
        changes.push_back(Change::Closed);
    m_open = false;
}

} // namespace unitsim
