/*
 * Sets up the database side of a station run and reports its state. start() checks the connection
 * string, tries the server once, opens the log as a backlog, then creates a RowSender fed by every
 * line the log syncs and starts it. Sender notices arrive on the sender's thread and go through
 * print(): JSON to the output, or plain text to the notice sink when one is set, otherwise to the
 * messages stream. finish() drops the sink, drains the sender and reports what stayed unsent.
 */
#include "flash/StationDatabase.h"

#include "flash/UnitDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace flash {

namespace {

std::string rowsText(std::size_t rows) {
    // 1 gives "1 row"; 0 or 3 give "0 rows" or "3 rows".
    return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

std::string jsonLine(const char *event, std::size_t unsent, const std::string &reason = {}) {
    QJsonObject object;
    object.insert(QStringLiteral("event"), QString::fromLatin1(event));
    // unsent is written even when zero, so every database event carries it.
    object.insert(QStringLiteral("unsent"), static_cast<qint64>(unsent));
    if (!reason.empty())
        object.insert(QStringLiteral("reason"), QString::fromStdString(reason));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

} // namespace

StationDatabase::StationDatabase(bool json, std::FILE *output, std::FILE *messages)
    : m_json(json), m_output(output), m_messages(messages) {}

std::unique_ptr<StationDatabase> StationDatabase::start(const QString &conninfo,
                                                        const QString &logPath, UnitLog &log,
                                                        bool json, std::FILE *output,
                                                        std::FILE *messages, QString &error) {
    const std::string info = conninfo.toStdString();
    // A malformed connection string fails before any connection is tried.
    const std::string problem = UnitDatabase::conninfoProblem(info);
    if (!problem.empty()) {
        error = QStringLiteral("--database: %1").arg(QString::fromStdString(problem));
        return nullptr;
    }
    // A server that answers must take this station now, or never will without an
    // administrator: such a run does not start.
    UnitDatabase database(info);
    std::string reason;
    switch (database.connect(reason)) {
    case UnitDatabase::Reach::Refused:
        error = QStringLiteral("--database: the server refuses the connection: %1")
                    .arg(QString::fromStdString(reason));
        return nullptr;
    case UnitDatabase::Reach::Connected:
        if (!database.checkTable(reason)) {
            error = QStringLiteral("--database: %1").arg(QString::fromStdString(reason));
            return nullptr;
        }
        // This check connection is closed here; the sender opens its own on its thread.
        database.disconnect();
        break;
    case UnitDatabase::Reach::Unreachable:
        break; // the sender says so, and sends once it is there
    }

    auto backlog = std::make_unique<LogBacklog>();
    if (!backlog->open(logPath, reason)) {
        error = QStringLiteral("--log %1: cannot be read: %2")
                    .arg(logPath, QString::fromStdString(reason));
        return nullptr;
    }
    std::unique_ptr<StationDatabase> station(new StationDatabase(json, output, messages));
    StationDatabase *self = station.get();
    // self stays usable in the callback: the sender lives in this object, and its thread calls
    // notices only while stopping is unset, which the sender's finish() sets before it returns.
    station->m_sender = std::make_unique<RowSender>(
        info, std::move(backlog), [self](const RowSender::Notice &notice) { self->tell(notice); });
    RowSender *sender = station->m_sender.get();
    log.setLineSynced([sender](const std::string &line) { sender->send(line); });
    sender->start();
    return station;
}

void StationDatabase::setNoticeSink(std::function<void(const std::string &)> sink) {
    // Guarded because print() reads the sink on the sender's thread while another thread may set
    // or clear it.
    const std::lock_guard lock(m_sinkMutex);
    m_noticeSink = std::move(sink);
}

void StationDatabase::finish() {
    // With the sink cleared, notices during the drain go straight to the messages stream.
    setNoticeSink({});
    const std::size_t unsent = m_sender->finish(kDrainTime);
    // JSON reports the count even when zero; plain text speaks only when rows remain, as in "1 row
    // was not sent; the next start sends it from the log".
    if (m_json)
        print(jsonLine("database-unsent", unsent), {});
    else if (unsent > 0)
        print({}, "database: " + rowsText(unsent) + (unsent == 1 ? " was" : " were") +
                      " not sent; the next start sends " + (unsent == 1 ? "it" : "them") +
                      " from the log");
}

void StationDatabase::tell(const RowSender::Notice &notice) {
    switch (notice.kind) {
    case RowSender::Notice::Kind::Unreachable:
        print(jsonLine("database-unreachable", notice.unsent, notice.reason),
              "database: rows cannot be sent now (" + notice.reason +
                  "); the station goes on, and they are sent in order once it is back");
        break;
    case RowSender::Notice::Kind::Back:
        print(jsonLine("database-back", notice.unsent),
              "database: back; sending the " + rowsText(notice.unsent) + " not yet sent");
        break;
    }
}

// Whole lines in one call each: the units' output goes to the same streams from another
// thread.
void StationDatabase::print(const std::string &jsonLine, const std::string &text) {
    if (m_json) {
        std::fwrite(jsonLine.data(), 1, jsonLine.size(), m_output);
        std::fflush(m_output);
        return;
    }
    {
        const std::lock_guard lock(m_sinkMutex);
        // The sink runs under the lock, so setNoticeSink() waits for a call in progress to finish.
        if (m_noticeSink) {
            m_noticeSink(text);
            return;
        }
    }
    const std::string line = "firmware-flash: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), m_messages);
    std::fflush(m_messages);
}

} // namespace flash
