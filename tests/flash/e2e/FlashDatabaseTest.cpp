// firmware-flash's stations with the line's database: a real PostgreSQL server of the test's
// own, simulated units on pseudo-terminals, and the program itself. Every log line must reach
// the database exactly once, through outages and restarts; a database the station can never
// write to stops it before any port opens. Also the log lines as they go to the database, and
// the connection strings a station refuses.

#include "TestPostgres.h"

#include "flash/LogBacklog.h"
#include "flash/UnitDatabase.h"
#include "unit-sim/SimulatedUnit.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

namespace {

using namespace std::chrono_literals;

constexpr int kSafetyNetMs = 60000; // only for events that must come

TEST(Conninfo, APasswordOrAnUnreadableStringIsRefused) {
    struct Case {
        const char *conninfo;
        const char *problem; // a part of the problem, or empty for none
    };
    const Case cases[] = {
        {"host=db.example.org dbname=line user=station", ""},
        {"postgresql://station@db.example.org:5433/line?connect_timeout=3", ""},
        {"host=db.example.org password=secret user=station", "holds a password"},
        {"postgresql://station:secret@db.example.org/line", "holds a password"},
        {"postgresql://station@db.example.org/line?password=secret", "holds a password"},
        {"host=db.example.org password='' user=station", ""},
        {"host=db.example.org dbname", "not a connection string"},
        {"postgresql://db.example.org/line?nosuchoption=1", "not a connection string"},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.conninfo);
        const std::string problem = flash::UnitDatabase::conninfoProblem(each.conninfo);
        if (each.problem[0] == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(each.problem), std::string::npos) << problem;
    }
}

// A line written before lines had an id gets one from its bytes, the same at every start, so
// that it too is sent once; a line that is no unit's record is passed over.
TEST(LogBacklogLines, EachLineGoesWithAnIdThatStaysTheSame) {
    const QByteArray unit =
        R"({"time":"2026-12-12T10:00:00.000Z","port":"/dev/ttyUSB0","station":1,)"
        R"("sequence":1,"result":"done","seconds":1.5,"files":[]})";
    const QByteArray withId =
        R"({"id":"0b5ad9bd-7c1e-4f55-a1a8-0c9e2e6b5b6a","host":"bench-3",)" + unit.mid(1);
    struct Case {
        const char *name;
        QByteArray line;
        bool kept;
    };
    const Case cases[] = {
        {"a line of today", withId, true},
        {"a line without an id or host", unit, true},
        {"cut short", unit.left(unit.size() / 2), false},
        {"no result", QByteArray(unit).replace(R"("result":"done",)", ""), false},
        {"a JSON array", "[1,2]", false},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const auto line = flash::LogBacklog::normalized(each.line);
        EXPECT_EQ(!line.id.empty(), each.kept);
        if (!each.kept)
            continue;
        EXPECT_EQ(line.id, flash::LogBacklog::normalized(each.line).id);
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(line.id)).isNull());
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line.json)).object();
        EXPECT_EQ(object["id"].toString().toStdString(), line.id);
        EXPECT_FALSE(object["host"].toString().isEmpty());
        EXPECT_EQ(object["result"].toString(), "done");
    }
    EXPECT_EQ(flash::LogBacklog::normalized(withId).id, "0b5ad9bd-7c1e-4f55-a1a8-0c9e2e6b5b6a");
}

// firmware-flash running, its JSON lines read as they come.
class FlashProcess {
public:
    explicit FlashProcess(const QStringList &arguments, const QProcessEnvironment &environment) {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(FIRMWARE_FLASH_PATH), arguments);
        EXPECT_TRUE(m_process.waitForStarted(30000));
    }

    // Waits until `count` events named `event` have come; false when the program ended first.
    bool waitForEvents(const char *event, int count) {
        while (eventCount(event) < count) {
            if (!m_process.waitForReadyRead(kSafetyNetMs)) {
                readLines();
                return eventCount(event) >= count;
            }
            readLines();
        }
        return true;
    }
    int eventCount(const char *event) const {
        int count = 0;
        for (const QJsonObject &line : m_events)
            count += line["event"].toString() == QLatin1String(event) ? 1 : 0;
        return count;
    }
    const std::vector<QJsonObject> &events() const { return m_events; }

    void terminate() { m_process.terminate(); }
    // The exit code, once it has ended.
    int finish() {
        EXPECT_TRUE(m_process.waitForFinished(kSafetyNetMs)) << "firmware-flash did not end";
        readLines();
        m_errors = QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QString &errors() const { return m_errors; }
    QString output() const { return m_output; }

private:
    void readLines() {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            m_output += QString::fromUtf8(line) + QLatin1Char('\n');
            m_events.push_back(QJsonDocument::fromJson(line).object());
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QString m_output;
    QString m_errors;
    std::vector<QJsonObject> m_events;
};

class FlashDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = TestPostgres::missingPrograms();
        if (!missing.isEmpty())
            GTEST_SKIP() << "no PostgreSQL server to test against: " << missing.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        ASSERT_TRUE(m_server.create(error)) << error.toStdString();
        m_image = m_dir.filePath("os.pr");
        std::ofstream(m_image.toStdString(), std::ios::binary) << std::string(256 * 3 + 17, 'x');
        m_log = m_dir.filePath("units.jsonl");
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("PGPASSWORD", TestPostgres::kStationPassword);
        m_environment.remove("PGPASSFILE");
        unitsim::UnitOptions options; // announces anew each time the station opens the port
        options.announceDelay = 20ms;
        m_unit = std::make_unique<unitsim::SimulatedUnit>(options);
        std::string unitError;
        ASSERT_TRUE(m_unit->start(unitError)) << unitError;
    }

    QStringList stationArguments(int count, const QString &conninfo) const {
        QStringList arguments{
            "--station",  "--json", "--port", QString::fromStdString(m_unit->portPath()),
            "--os-pr",    m_image,  "--log",  m_log,
            "--database", conninfo};
        if (count > 0)
            arguments << "--count" << QString::number(count);
        return arguments;
    }

    void restartServer() {
        QString error;
        ASSERT_TRUE(m_server.start(error)) << error.toStdString();
    }
    void stopServer() {
        QString error;
        ASSERT_TRUE(m_server.stop(error)) << error.toStdString();
    }

    // A log line as written before lines had ids, with `result` as its result.
    void writeLineWithoutId(const std::string &result) {
        std::ofstream(m_log.toStdString())
            << R"({"time":"2026-12-01T10:00:00.000Z","port":"/dev/ttyUSB0","station":1,)"
            << R"("sequence":1,"result":")" << result << R"(","reason":"no answer","seconds":60,)"
            << R"("files":[{"name":"os.pr","sha256":"ab","result":"failed"}]})"
            << "\n";
    }

    std::vector<std::string> logIds() const {
        QFile file(m_log);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        std::vector<std::string> ids;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                ids.push_back(flash::LogBacklog::normalized(line).id);
        }
        return ids;
    }

    // Every line of the log in the database exactly once, with its unit's values, and no
    // other row.
    void expectRowsEqualLogLines() {
        QFile file(m_log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        std::set<std::string> expected;
        std::size_t lines = 0;
        for (const QByteArray &text : file.readAll().split('\n')) {
            if (text.isEmpty())
                continue;
            ++lines;
            const QJsonObject line = QJsonDocument::fromJson(text).object();
            const auto normalized = flash::LogBacklog::normalized(text);
            const QJsonObject file0 = line["files"].toArray()[0].toObject();
            expected.insert(normalized.id + "|" + line["port"].toString().toStdString() + "|" +
                            std::to_string(line["sequence"].toInt()) + "|" +
                            line["result"].toString().toStdString() + "|" +
                            file0["sha256"].toString().toStdString());
        }
        const auto rows =
            m_server.query("SELECT id, port, sequence, result, files->0->>'sha256' FROM units");
        EXPECT_EQ(rows.size(), lines);
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
    }

    QTemporaryDir m_dir;
    TestPostgres m_server;
    QString m_image;
    QString m_log;
    QProcessEnvironment m_environment;
    std::unique_ptr<unitsim::SimulatedUnit> m_unit;
};

// A station at work while the server is up, down at the start, or stopped for a while in the
// middle: at the end every log line is a row, once.
TEST_F(FlashDatabase, RowsEqualLogLinesThroughOutages) {
    struct Case {
        const char *name;
        bool downAtStart;
        bool stoppedMidRun;
        int count; // units, or 0 to run until stopped
    };
    const Case cases[] = {
        {"the server up throughout", false, false, 4},
        {"the server down at the start", true, false, 0},
        {"the server stopped in the middle", false, true, 0},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        QFile::remove(m_log);
        m_server.query("WITH gone AS (DELETE FROM units RETURNING 1) SELECT count(*) FROM gone");
        if (each.downAtStart)
            stopServer();
        FlashProcess flash(stationArguments(each.count, m_server.stationConninfo()), m_environment);
        int done = 0;
        if (each.downAtStart) {
            ASSERT_TRUE(flash.waitForEvents("database-unreachable", 1))
                << flash.output().toStdString();
            ASSERT_TRUE(flash.waitForEvents("done", done += 2));
            restartServer();
            ASSERT_TRUE(flash.waitForEvents("database-back", 1));
        }
        if (each.stoppedMidRun) {
            ASSERT_TRUE(flash.waitForEvents("done", done += 2));
            stopServer();
            ASSERT_TRUE(flash.waitForEvents("database-unreachable", 1));
            ASSERT_TRUE(flash.waitForEvents("done", done += 2));
            restartServer();
            ASSERT_TRUE(flash.waitForEvents("database-back", 1));
        }
        if (each.count > 0) {
            EXPECT_EQ(flash.finish(), 0) << flash.errors().toStdString();
        } else {
            ASSERT_TRUE(flash.waitForEvents("done", done += 2));
            flash.terminate();
            EXPECT_EQ(flash.finish(), 130) << flash.errors().toStdString();
        }
        ASSERT_EQ(flash.eventCount("database-unsent"), 1) << flash.output().toStdString();
        EXPECT_EQ(flash.events().back()["unsent"].toInt(), 0);
        EXPECT_EQ(flash.eventCount("database-unreachable"),
                  each.downAtStart || each.stoppedMidRun ? 1 : 0);
        expectRowsEqualLogLines();
    }
}

// A run that ends while the server is down leaves its rows in the log; the next run sends
// them first, and the lines the database has already are not sent again. A log line from
// before lines had ids goes once too.
TEST_F(FlashDatabase, ARestartSendsWhatTheLogHoldsAndTheDatabaseDoesNot) {
    writeLineWithoutId("failed");
    stopServer();
    FlashProcess down(stationArguments(3, m_server.stationConninfo()), m_environment);
    EXPECT_EQ(down.finish(), 0) << down.errors().toStdString();
    ASSERT_EQ(down.eventCount("database-unsent"), 1);
    EXPECT_EQ(down.events().back()["unsent"].toInt(), 4); // the old line and three units
    restartServer();
    for (int run = 0; run < 2; ++run) {
        FlashProcess up(stationArguments(1, m_server.stationConninfo()), m_environment);
        EXPECT_EQ(up.finish(), 0) << up.errors().toStdString();
        EXPECT_EQ(up.events().back()["unsent"].toInt(), 0);
        EXPECT_EQ(up.eventCount("database-unreachable"), 0);
    }
    EXPECT_EQ(logIds().size(), 6u);
    expectRowsEqualLogLines();
}

// A line of the log that the database refuses for its values is a failure like an outage:
// told once, tried again after ever longer pauses, never told as back while it is refused.
TEST_F(FlashDatabase, ALineTheDatabaseRefusesIsToldOnceAndKeptBack) {
    writeLineWithoutId("lost");
    FlashProcess station(stationArguments(2, m_server.stationConninfo()), m_environment);
    EXPECT_EQ(station.finish(), 0) << station.errors().toStdString();
    EXPECT_EQ(station.eventCount("database-unreachable"), 1);
    EXPECT_EQ(station.eventCount("database-back"), 0);
    ASSERT_EQ(station.eventCount("database-unsent"), 1);
    EXPECT_EQ(station.events().back()["unsent"].toInt(), 3); // the refused line and two units
    EXPECT_TRUE(m_server.query("SELECT id FROM units").empty());
}

// A database the station can never write to stops it before any port opens: nothing is sent
// and nothing is logged.
TEST_F(FlashDatabase, AConfigurationErrorStopsEverythingBeforeAnyPortOpens) {
    struct Case {
        const char *name;
        QString conninfo;
        const char *password;
        const char *message;
    };
    const Case cases[] = {
        {"a wrong password", m_server.stationConninfo(), "not-the-password",
         "the server refuses the connection"},
        {"no password", m_server.stationConninfo(), nullptr, "the server refuses the connection"},
        {"no such database", m_server.stationConninfo("nosuchdatabase"),
         TestPostgres::kStationPassword, "the server refuses the connection"},
        {"the table missing", m_server.stationConninfo("postgres"), TestPostgres::kStationPassword,
         "the table units is missing"},
        {"a password in the connection string",
         m_server.stationConninfo() + " password=" + TestPostgres::kStationPassword,
         TestPostgres::kStationPassword, "holds a password"},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        QProcessEnvironment environment = m_environment;
        if (each.password != nullptr)
            environment.insert("PGPASSWORD", each.password);
        else
            environment.remove("PGPASSWORD");
        environment.insert("PGPASSFILE", m_dir.filePath("no-password-file"));
        FlashProcess flash(stationArguments(1, each.conninfo), environment);
        EXPECT_EQ(flash.finish(), 2);
        EXPECT_TRUE(flash.errors().contains(QStringLiteral("--database: ") + each.message))
            << flash.errors().toStdString();
        EXPECT_TRUE(flash.errors().contains("nothing was sent to any unit"));
        EXPECT_TRUE(flash.output().isEmpty()) << flash.output().toStdString();
        EXPECT_EQ(m_unit->observations().openings, 0);
    }
    EXPECT_EQ(m_server.query("SELECT count(*) FROM units"), std::vector<std::string>{"0"});
    QFile log(m_log);
    EXPECT_TRUE(!log.exists() || log.size() == 0);
}

} // namespace
