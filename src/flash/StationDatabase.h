#pragma once

#include "flash/RowSender.h"
#include "flash/UnitLog.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace flash {

// The line's database behind a station's log: checked before any port opens, then fed with
// each line the log syncs, and told about on the output as it comes and goes.
class StationDatabase {
public:
    // How long the rows still waiting get to go out when the run has ended.
    static constexpr auto kDrainTime = std::chrono::seconds(5);

    // Checks `conninfo` and the table, and starts sending: first the lines of `logPath` the
    // database lacks, then each line `log` syncs. Null with `error` for a configuration the
    // station cannot run with (a password in `conninfo`, credentials or database refused, the
    // table missing); a server that does not answer is no such error: the rows wait for it.
    // Notices go to `output` as JSON lines with `json`, else to `messages` as text.
    static std::unique_ptr<StationDatabase> start(const QString &conninfo, const QString &logPath,
                                                  UnitLog &log, bool json, std::FILE *output,
                                                  std::FILE *messages, QString &error);

    // Where the text notices go instead of `messages` until finish() (a terminal's view that
    // draws them in place); called on the sender's thread.
    void setNoticeSink(std::function<void(const std::string &)> sink);

    // Gives the waiting rows kDrainTime, then tells how many stay unsent.
    void finish();

private:
    StationDatabase(bool json, std::FILE *output, std::FILE *messages);
    void tell(const RowSender::Notice &notice);
    void print(const std::string &jsonLine, const std::string &text);

    bool m_json;
    std::FILE *m_output;
    std::FILE *m_messages;
    std::mutex m_sinkMutex;
    std::function<void(const std::string &)> m_noticeSink;
    std::unique_ptr<RowSender> m_sender;
};

} // namespace flash
