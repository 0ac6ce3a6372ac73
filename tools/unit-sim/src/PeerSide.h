#pragma once

#include "unit-sim/Transcript.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace unitsim {

// The unit's side of the port: the master of a pseudo-terminal in packet mode (so that the
// purges of the program on the other side show up as status bytes), non-blocking; what the
// kernel tells of that program (its openings and closings, its line settings); and a symlink
// to the port at a path of the user's choosing.
class PeerSide {
public:
    enum class Change { Opened, Closed };
    struct Input { // what one read brought
        enum class Result { Data, Status, NothingWaiting, PeerClosed, Failed };
        Result result = Result::NothingWaiting;
        std::size_t dataBytes = 0; // for Data: how many bytes went into the buffer
        std::uint8_t status = 0;   // for Status: the packet-mode status bits
    };

    PeerSide() = default;
    ~PeerSide(); // close() and unlink()
    PeerSide(const PeerSide &) = delete;
    PeerSide &operator=(const PeerSide &) = delete;

    // Makes a new pseudo-terminal; fails when inotify cannot watch its other side.
    bool open(std::string &error);
    void close();
    bool isOpen() const { return m_masterFd >= 0; }
    int masterFd() const { return m_masterFd; }
    int notifyFd() const { return m_notifyFd; } // readable when the other side opened or closed
    const std::string &path() const { return m_path; }

    // The openings and closings of the other side since the last call, in order, also a
    // closing and an opening in the same instant; two descriptors open at once are one holder
    // until the last closes. Never blocks.
    std::vector<Change> peerChanges();
    // Read through the kernel's own terminal structure, which holds the exact bits per second.
    std::optional<LineSettings> lineSettings() const;
    std::size_t bytesWaiting() const; // written by the other side, not read yet; 0 if unknown
    Input read(std::span<std::uint8_t> buffer); // at most `buffer.size()` data bytes, or a status
    // Writes what fits now: the count written, 0 when the queue is full, -1 on failure.
    long write(std::span<const std::uint8_t> bytes, std::string &error);
    static bool isPurgeOfInput(std::uint8_t status);
    static bool isPurgeOfOutput(std::uint8_t status);

    // Makes `link` lead to the port. A link left behind by a run that did not end cleanly
    // (one that leads nowhere now) is replaced; anything else there is left alone.
    bool link(const std::filesystem::path &link, std::string &error);
    void unlink(); // if the link still leads to the port it was made for
    const std::filesystem::path &linkPath() const { return m_link; }
    bool isLinked() const { return m_linked; }

private:
    void peerClosed(std::vector<Change> &changes);

    int m_masterFd = -1;
    int m_notifyFd = -1;
    std::string m_path;
    bool m_peerOpen = false;
    // Descriptors on the other side open now, as the reports tell. Reports that come close
    // together can reach the unit as one, so it counts low at worst: a hang-up ends it.
    int m_holders = 0;
    std::filesystem::path m_link;
    std::filesystem::path m_linkTarget;
    bool m_linked = false;
};

} // namespace unitsim
