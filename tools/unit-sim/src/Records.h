#pragma once

#include "Line.h"
#include "Replies.h"
#include "unit-sim/Observations.h"
#include "unit-sim/UnitOptions.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace unitsim {

// What the unit has seen and done: the observations that callers wait for, the transcript,
// and on disk, when asked for, the output folder: for each file command byte an image
// "A4.bin" ... "A7.bin" of the latest attempt's blocks, and "transcript.jsonl" with every
// transcript entry a line; everything is flushed as it is written, so that another process
// can read it while the unit runs. Written by the unit's thread, read from any.
class Records {
public:
    using Log = std::function<void(const std::string &line)>;

    explicit Records(Log log) : m_log(std::move(log)) {}

    // Makes the folder if needed and starts a new transcript there.
    bool openFolder(const std::filesystem::path &folder, std::string &error);
    void closeFolder();

    static TranscriptEntry event(MessageKind kind, std::string text = {});
    // Gives the entry its number and time, and records it.
    void record(TranscriptEntry entry);
    void recordRequest(const Request &request, const Reaction &reaction);
    void recordSent(const TranscriptEntry &entry);
    // Changes the observations under the lock and wakes whoever waits on them.
    void update(const std::function<void(Observations &)> &change);
    // The first thing that went wrong inside the unit, kept and logged.
    void fail(const std::string &what);
    void log(const std::string &line) const;

    // A unit of a fault mix begins (and the one before ends): its line in units.jsonl says
    // which fault it drew, whether it played, and what the unit received.
    void beginUnit(UnitFault fault);
    void endUnit();
    void unitFaultPlayed();
    bool isUnitAnswered() const { return m_unit && m_unit->bootReply; }

    Observations observations() const;
    bool waitUntil(const std::function<bool(const Observations &)> &condition,
                   std::chrono::milliseconds timeout) const;

private:
    struct UnitRecord {
        struct File {
            std::vector<std::uint8_t> image; // of the latest attempt
            int attempts = 0;
            int unacknowledged = 0; // blocks
            bool wrongAck = false;  // a block acknowledged with a wrong checksum
        };
        int number = 0;
        UnitFault fault = UnitFault::None;
        bool played = false;
        bool bootReply = false;
        bool reboot = false;
        std::map<std::uint8_t, File> files;
        std::optional<std::uint8_t> current; // the file being received
    };
    void trackUnit(const Request &request, const Reaction &reaction);
    void writeImage(std::uint8_t command, std::span<const std::uint8_t> data, bool fresh);
    void folderFailed(const std::filesystem::path &file);

    Log m_log;
    Clock::time_point m_startTime = Clock::now();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Observations m_observations;
    std::uint64_t m_nextSeq = 1;
    std::filesystem::path m_folder; // empty when nothing is written
    std::ofstream m_transcript;
    std::map<std::uint8_t, std::ofstream> m_images;
    std::ofstream m_units;
    std::optional<UnitRecord> m_unit;
    int m_unitCount = 0;
};

} // namespace unitsim
