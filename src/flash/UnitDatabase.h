#pragma once

#include <string>
#include <vector>

struct pg_conn;

namespace flash {

// One connection to the line's database (libpq), with the few statements firmware-flash
// makes: check the table, insert unit rows, ask which ids are there. Used on one thread only.
class UnitDatabase {
public:
    // The table the schema (sql/units.sql) makes.
    static constexpr const char *kTable = "units";

    enum class Reach {
        Connected,
        Unreachable, // no server answers, or it is starting or stopping: try again later
        Refused,     // a server answers but will not take us: credentials, database, rules
    };

    // Why `conninfo` cannot be used: it does not parse, or it holds a password (which belongs
    // in the password file or PGPASSWORD, not on a command line others can read). Empty when
    // it can.
    static std::string conninfoProblem(const std::string &conninfo);

    explicit UnitDatabase(std::string conninfo);
    ~UnitDatabase();
    UnitDatabase(const UnitDatabase &) = delete;
    UnitDatabase &operator=(const UnitDatabase &) = delete;

    // Connects (a connection already made is closed first); `error` tells why not.
    Reach connect(std::string &error);
    bool connected() const;
    void disconnect();

    // Whether the table is there and the role may insert rows and read their ids; false with
    // `error` saying what is missing.
    bool checkTable(std::string &error);

    // Inserts the rows (each a unit's log line, a JSON object with its "id") in one
    // statement; rows already there are left as they are. False with `error` when the
    // statement failed: then none was inserted.
    bool insert(const std::vector<std::string> &lines, std::string &error);

    // Which of `ids` (UUIDs as text) are in the table, in `present`; false with `error`.
    bool existingIds(const std::vector<std::string> &ids, std::vector<std::string> &present,
                     std::string &error);

private:
    std::string m_conninfo;
    pg_conn *m_connection = nullptr;
};

} // namespace flash
