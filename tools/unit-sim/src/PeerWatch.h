#pragma once

#include <string>
#include <vector>

namespace unitsim {

// Whether a program has the other side of a pseudo-terminal open, and every opening and
// closing since the last look.
//
// Where the system reports each opening and closing of a file (Linux, through inotify), none
// is missed, also a closing and opening in the same instant. Elsewhere only the hang-up state
// is compared from one look to the next: a closing and opening between two looks are missed.
class PeerWatch {
public:
    enum class Change { Opened, Closed };

    PeerWatch() = default;
    ~PeerWatch();
    PeerWatch(const PeerWatch &) = delete;
    PeerWatch &operator=(const PeerWatch &) = delete;

    // Starts watching the other side at `peerPath`, with the master `masterFd` for its hang-up
    // state. Nobody may have the other side open yet.
    void start(int masterFd, const std::string &peerPath);
    void stop();

    // Whether every opening and closing is seen.
    bool seesEveryChange() const { return m_notifyFd >= 0; }
    // Readable when there is news; -1 where the news is only found by looking.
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
