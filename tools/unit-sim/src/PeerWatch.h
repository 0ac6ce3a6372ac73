#pragma once

#include <string>
#include <vector>

namespace unitsim {

// Whether a program has the other side of a pseudo-terminal open, and every opening and
// closing since the last look. inotify reports each opening and closing of the file, so none
// is missed, also a closing and an opening in the same instant.
class PeerWatch {
public:
    enum class Change { Opened, Closed };

    PeerWatch() = default;
    ~PeerWatch();
    PeerWatch(const PeerWatch &) = delete;
    PeerWatch &operator=(const PeerWatch &) = delete;

    // Starts watching the other side at `peerPath`, with the master `masterFd` for its hang-up
    // state. Nobody may have the other side open yet. Fails only when inotify cannot watch
    // the file; `error` then says why.
    bool start(int masterFd, const std::string &peerPath, std::string &error);
    void stop();

    // Readable when there is news.
    int notifyFd() const { return m_notifyFd; }

    // The openings and closings since the last call, in order. Never blocks.
    std::vector<Change> changes();

private:
    bool hungUp() const;
    void opened(std::vector<Change> &changes);
    void closed(std::vector<Change> &changes);

    int m_masterFd = -1;
    int m_notifyFd = -1;
    bool m_open = false;
    // Descriptors on the other side open now, as the reports tell. Reports that come close
    // together can reach the unit as one, so it counts low at worst: a hang-up ends it.
    int m_holders = 0;
};

} // namespace unitsim
