/*
 * Runs a private PostgreSQL cluster for end-to-end tests. create makes a temporary folder and runs
 * initdb there through runServerProgram, then writes the access rules and appends listen settings.
 * It then starts the server with pg_ctl on a free loopback port and, as admin, creates the line
 * database and the station role, applies the schema file and grants the station its rights. When
 * the process has effective uid 0, the folder is first given to nobody and every server program is
 * launched through setpriv as nobody. m_folder, m_data, m_port, m_running and m_asNobody are
 * shared by all methods, so create must come first: start, stop, query and stationConninfo rely on
 * the folder and port it sets.
 */
#include "TestPostgres.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// The folder of the server programs is LOADER_POSTGRES_BIN when that is set and non-empty, else
// the built-in default. missingPrograms and runServerProgram append a program name to it.
QString serverBin() {
    const QByteArray given = qgetenv("LOADER_POSTGRES_BIN");
    return given.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin")
                           : QString::fromLocal8Bit(given);
}

// A port no one listens on now; the server's start fails cleanly if another takes it first,
// and is tried again on another.
int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Port 0 in the address asks the kernel for any unused port, and getsockname reads back the
    // one it picked, converted from network byte order. The socket is closed before returning, so
    // the port is only known free at that moment.
    if (::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    // This is 0 when bind or getsockname failed.
    return port;
}

// LOADER_SCHEMA_PATH comes from the build as a macro. It names the SQL file that create applies to
// the line database.
std::string schemaPath() {
    return LOADER_SCHEMA_PATH;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

} // namespace

// stop's error text is dropped because a destructor cannot report it. m_folder is set only once
// mkdtemp has succeeded, so nothing is removed if create failed before that.
TestPostgres::~TestPostgres() {
    QString error;
    if (m_running)
        stop(error);
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

// The three programs are checked in order and only the first absent one is reported. An empty
// result means all three exist.
QString TestPostgres::missingPrograms() {
    for (const char *program : {"initdb", "pg_ctl", "postgres"}) {
        const QString path = serverBin() + QLatin1Char('/') + QLatin1String(program);
        if (!QFile::exists(path))
            return path + QStringLiteral(" is missing (Debian package postgresql)");
    }
    return {};
}

// The working directory is the cluster folder, and stdout and stderr are merged so the error text
// carries both.
bool TestPostgres::runServerProgram(const QString &program, const QStringList &arguments,
                                    QString &error) const {
    QProcess process;
    process.setWorkingDirectory(m_folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = serverBin() + QLatin1Char('/') + program;
    // setpriv sets the real and effective user and group to nobody and nogroup and clears the
    // supplementary groups. Everything after "--" is passed to the server program unchanged.
    if (m_asNobody)
        process.start(QStringLiteral("setpriv"), QStringList{"--reuid=nobody", "--regid=nogroup",
                                                             "--clear-groups", "--", path} +
                                                     arguments);
    else
        process.start(path, arguments);
    // A process that cannot start, runs past two minutes, crashes or exits non-zero all count as
    // failure. The error then holds the program name and all output read so far.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

// The file is created in the data folder, replacing any existing one. A short write counts as
// failure.
bool TestPostgres::writeFile(const QString &name, const QByteArray &text, QString &error) const {
    QFile file(m_data + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// The steps depend on order. The folder must exist and belong to nobody before initdb, the config
// files must be written before start reads them, and the server must run before any SQL. Example:
// pid 4321 gives /tmp/firmware-flash-pg-4321-XXXXXX, and mkdtemp replaces the Xs in place in
// pattern's buffer.
bool TestPostgres::create(QString &error) {
    QByteArray pattern = QByteArray("/tmp/firmware-flash-pg-") + QByteArray::number(::getpid()) +
                         QByteArray("-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = QStringLiteral("cannot make a folder in /tmp");
        return false;
    }
    m_folder = QString::fromLocal8Bit(pattern);
    m_data = m_folder + QStringLiteral("/data");
    // This is decided once from the effective uid and used by every later server program,
    // including those run by start and stop.
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        const passwd *nobody = ::getpwnam("nobody");
        // Only the top folder is handed to nobody. initdb, running as nobody, then creates the
        // data folder inside it.
        if (nobody == nullptr ||
            ::chown(pattern.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error = QStringLiteral("cannot give the folder to nobody");
            return false;
        }
    }
    // With --auth=trust and --username=admin, the admin role connects without a password.
    // --no-sync skips flushing to disk, which the throwaway cluster does not need.
    if (!runServerProgram(QStringLiteral("initdb"),
                          {"--pgdata", m_data, "--username=admin", "--auth=trust",
                           "--encoding=UTF8", "--no-sync", "--no-instructions"},
                          error))
        return false;
    // The station with its password, everyone else (the administrator) trusted, from this
    // computer only; no socket in a folder the server may not write to.
    if (!writeFile(QStringLiteral("pg_hba.conf"),
                   "host all station 127.0.0.1/32 scram-sha-256\n"
                   "host all all 127.0.0.1/32 trust\n",
                   error))
        return false;
    QFile settings(m_data + QStringLiteral("/postgresql.conf"));
    if (!settings.open(QIODevice::Append) ||
        settings.write("listen_addresses = '127.0.0.1'\nunix_socket_directories = ''\n"
                       "fsync = off\n") < 0) {
        error = QStringLiteral("cannot write postgresql.conf");
        return false;
    }
    settings.close();
    // start records the chosen port in m_port, which all the connection strings below use.
    if (!start(error))
        return false;

    // The schema is opened only after the server is up, so a missing schema leaves a running
    // server, which the destructor stops.
    QFile schema(QString::fromStdString(schemaPath()));
    if (!schema.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the schema is missing: ") + schema.fileName();
        return false;
    }
    // Admin connects to the built-in postgres database because the line database does not exist
    // yet.
    const std::string admin =
        "host=127.0.0.1 port=" + std::to_string(m_port) + " user=admin dbname=postgres";
    const Connection connection(PQconnectdb(admin.c_str()), &PQfinish);
    // Each command is sent alone and must report PGRES_COMMAND_OK. The role name station matches
    // kStationRole and the pg_hba line above.
    for (const std::string &sql :
         {std::string("CREATE DATABASE ") + kDatabase,
          std::string("CREATE ROLE station LOGIN PASSWORD '") + kStationPassword + "'"}) {
        const Result result(PQexec(connection.get(), sql.c_str()), &PQclear);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            error = QString::fromLocal8Bit(PQerrorMessage(connection.get()));
            return false;
        }
    }
    // The station's rights, as the README gives them.
    for (const std::string &sql : {schema.readAll().toStdString(),
                                   std::string("GRANT INSERT, SELECT (id) ON units TO station")}) {
        // Both the schema and the grant run inside the new database, each over its own admin
        // connection. The whole schema file goes in one PQexec, and with several statements its
        // status is that of the last one. The grant lets the station insert into units and read
        // only the id column.
        const std::string line =
            "host=127.0.0.1 port=" + std::to_string(m_port) + " user=admin dbname=" + kDatabase;
        const Connection lineConnection(PQconnectdb(line.c_str()), &PQfinish);
        const Result result(PQexec(lineConnection.get(), sql.c_str()), &PQclear);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            error = QString::fromLocal8Bit(PQerrorMessage(lineConnection.get()));
            return false;
        }
    }
    return true;
}

bool TestPostgres::start(QString &error) {
    // The port is chosen anew at the first start only: the station keeps its conninfo.
    constexpr int kPortTries = 5;
    // With m_port at 0 there are up to five tries, each on a newly picked port. Once a port is set
    // there is a single try on that same port, so connection strings already handed out stay valid
    // after stop and start.
    for (int attempt = 0; attempt < (m_port == 0 ? kPortTries : 1); ++attempt) {
        const int port = m_port != 0 ? m_port : freePort();
        // pg_ctl --wait returns only once the server accepts connections or has failed, waiting at
        // most 60 seconds. -o hands "-p N" to the server, and its output goes to server.log.
        if (runServerProgram(QStringLiteral("pg_ctl"),
                             {"--pgdata", m_data, "--log", m_folder + QStringLiteral("/server.log"),
                              "--wait", "--timeout=60", "-o", "-p " + QString::number(port),
                              "start"},
                             error)) {
            // m_port and m_running change only on success. A failed first start leaves m_port at
            // 0, so the next start picks new ports again.
            m_port = port;
            m_running = true;
            return true;
        }
    }
    // Each failed try overwrites error, so only the last pg_ctl output remains. The last 2000
    // bytes of server.log are appended to it.
    QFile log(m_folder + QStringLiteral("/server.log"));
    if (log.open(QIODevice::ReadOnly))
        error += QStringLiteral("\n") + QString::fromLocal8Bit(log.readAll().right(2000));
    return false;
}

bool TestPostgres::stop(QString &error) {
    // m_running is cleared before pg_ctl runs, so the destructor does not try again even if this
    // stop fails. Fast mode disconnects clients instead of waiting for them.
    m_running = false;
    return runServerProgram(QStringLiteral("pg_ctl"),
                            {"--pgdata", m_data, "--mode=fast", "--wait", "stop"}, error);
}

QString TestPostgres::stationConninfo(const QString &database) const {
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
        .arg(m_port)
        .arg(QLatin1String(kStationRole), database);
}

// Each call opens and closes its own admin connection to the line database.
std::vector<std::string> TestPostgres::query(const std::string &sql) const {
    const std::string line =
        "host=127.0.0.1 port=" + std::to_string(m_port) + " user=admin dbname=" + kDatabase;
    const Connection connection(PQconnectdb(line.c_str()), &PQfinish);
    const Result result(PQexec(connection.get(), sql.c_str()), &PQclear);
    std::vector<std::string> rows;
    // EXPECT rather than ASSERT marks the test failed but lets it continue. An error result has no
    // rows, so the returned vector is then empty.
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(connection.get());
    // Example: a row (7, 'abc') becomes "7|abc". A NULL value comes back from PQgetvalue as an
    // empty string, so (NULL, 'x') becomes "|x".
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::string values;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values += (column > 0 ? "|" : "") + std::string(PQgetvalue(result.get(), row, column));
        rows.push_back(values);
    }
    return rows;
}
