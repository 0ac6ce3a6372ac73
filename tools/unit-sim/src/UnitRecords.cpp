// The transcript, the observations that callers wait for, the output folder and the log.
#include "UnitCore.h"
#include "unit-sim/HexBytes.h"

#include <algorithm>
#include <iterator>

namespace unitsim {

// Builds an incoming transcript entry from the request and how the unit reacted to it. It then
// updates the observations under m_mutex and wakes the waiters, writes the file data to the output
// folder, and finally records the entry and logs it.
void SimulatedUnit::Impl::recordRequest(const Request &request, const Reaction &reaction) {
    TranscriptEntry entry = event(request.kind);
    entry.direction = Direction::In;
    entry.text.clear();
    entry.bytes = request.bytes;
    entry.command = reaction.command;
    entry.block = reaction.block;
    entry.number = reaction.attempt;
    entry.checksum = reaction.trueChecksum;
    {
        std::lock_guard lock(m_mutex);
        Observations &seen = m_observations;
        switch (request.kind) {
        case MessageKind::BootReply: {
            // The four-iterator std::equal also compares lengths, so a reply with one byte too
            // many or too few counts as wrong.
            const bool correct = std::equal(request.bytes.begin(), request.bytes.end(),
                                            std::begin(kBootReply), std::end(kBootReply));
            entry.ok = correct;
            ++seen.bootReplies;
            seen.bootReply = {true, correct, request.bytes};
            break;
        }
        case MessageKind::FileStart:
            // A repeated start of the same file empties the image gathered so far, so the image
            // holds only the latest attempt.
            seen.fileStarts.push_back(*request.command);
            seen.images[*request.command].clear();
            break;
        case MessageKind::Block:
            // A block is appended to the image of the file named in the reaction; with no file
            // started, its data is kept nowhere and only the entry's text tells of it.
            if (reaction.command) {
                auto &image = seen.images[*reaction.command];
                const auto data = request.blockData();
                image.insert(image.end(), data.begin(), data.end());
            } else {
                entry.text = "no file has been started";
            }
            break;
        case MessageKind::Reboot:
            ++seen.rebootRequests;
            break;
        default:
            break;
        }
    }
    // Notified after the lock is released, so that a waiter that wakes can take m_mutex at once.
    m_changed.notify_all();
    std::string error;
    bool written = true;
    if (request.kind == MessageKind::FileStart)
        written = m_output.startImage(*request.command, error);
    else if (request.kind == MessageKind::Block && reaction.command)
        written = m_output.appendBlock(*reaction.command, request.blockData(), error);
    // A failed write closes the output folder for good; the observations above are kept all the
    // same.
    if (!written)
        outputFailed(error);
    record(entry);
    // Blocks and other kinds are only recorded, not logged.
    switch (request.kind) {
    case MessageKind::BootReply:
        log(std::string("boot-mode reply ") + (*entry.ok ? "received" : "wrong: ") +
            (*entry.ok ? "" : hexBytes(request.bytes)));
        break;
    case MessageKind::FileStart:
        log("file " + hexByte(*request.command) + " started (attempt " +
            std::to_string(*reaction.attempt) + ")");
        break;
    case MessageKind::Reboot:
        log("reboot requested");
        break;
    case MessageKind::Unknown:
        log("unexpected bytes: " + hexBytes(request.bytes));
        break;
    case MessageKind::Incomplete:
        log("message cut off after " + std::to_string(request.bytes.size()) + " bytes");
        break;
    default:
        break;
    }
}

void SimulatedUnit::Impl::recordSent(const TranscriptEntry &entry) {
    recordHeldInputPurge(); // it came before
    // Only announcements are counted; other sent entries are logged only when they carry a fault.
    if (entry.kind == MessageKind::Announcement) {
        std::lock_guard lock(m_mutex);
        ++m_observations.announcements;
    }
    record(entry);
    if (entry.kind == MessageKind::Announcement)
        log("announcement sent: " + hexBytes(entry.bytes));
    else if (!entry.fault.empty())
        log("fault " + entry.fault + ": sent " + hexBytes(entry.bytes));
}

TranscriptEntry SimulatedUnit::Impl::event(MessageKind kind, std::string text) const {
    TranscriptEntry entry;
    entry.direction = Direction::Event;
    entry.kind = kind;
    entry.text = std::move(text);
    return entry;
}

// The sequence number and the time are both taken under the lock, so transcript order, seq order
// and time order agree. The time is measured from start().
void SimulatedUnit::Impl::record(TranscriptEntry entry) {
    {
        std::lock_guard lock(m_mutex);
        entry.seq = m_nextSeq++;
        entry.time =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_startTime);
        m_observations.transcript.push_back(entry);
    }
    m_changed.notify_all();
    std::string error;
    if (!m_output.appendTranscript(entry, error))
        outputFailed(error);
}

// Closed first, so the failure report itself is not written to the broken folder.
void SimulatedUnit::Impl::outputFailed(const std::string &error) {
    m_output.close();
    fail(error + "; the output folder is not written any more");
}

void SimulatedUnit::Impl::fail(const std::string &what) {
    {
        std::lock_guard lock(m_mutex);
        // Only the first failure is kept for callers; later ones reach the log alone.
        if (m_observations.failure.empty())
            m_observations.failure = what;
    }
    m_changed.notify_all();
    log("error: " + what);
}

void SimulatedUnit::Impl::log(const std::string &line) const {
    // Without a log callback, the lines are dropped.
    if (m_options.log)
        m_options.log(line);
}

} // namespace unitsim
