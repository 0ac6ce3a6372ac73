#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// A PostgreSQL server of the test's own: Debian's server programs on a cluster in a temporary
// folder, on a free local port, with an administrator (no password, from this computer only),
// a station role with a password (scram-sha-256) and the line's database with the schema the
// project ships. As root (CI) the server runs as `nobody`, as PostgreSQL refuses root.
class TestPostgres {
public:
    static constexpr const char *kStationRole = "station";
    static constexpr const char *kStationPassword = "pass-of-the-station";
    static constexpr const char *kDatabase = "line";

    ~TestPostgres(); // stops the server and removes the folder

    // Why the server cannot be made here (its programs missing), or empty.
    static QString missingPrograms();

    // Makes the cluster, starts it and applies the schema; false with `error`.
    bool create(QString &error);
    bool start(QString &error);
    bool stop(QString &error);

    int port() const { return m_port; }
    // The station's connection string (without the password) for `database`.
    QString stationConninfo(const QString &database = kDatabase) const;
    // Runs `sql` as the administrator in the line's database; the rows' first column, each
    // row's values joined by '|'. Fails the test on an error.
    std::vector<std::string> query(const std::string &sql) const;

private:
    bool runServerProgram(const QString &program, const QStringList &arguments,
                          QString &error) const;
    bool writeFile(const QString &name, const QByteArray &text, QString &error) const;

    QString m_folder;
    QString m_data;
    int m_port = 0;
    bool m_running = false;
    bool m_asNobody = false;
};
