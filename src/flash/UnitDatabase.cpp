/*
 * Holds one libpq connection for the units table. connect() must succeed before checkTable(),
 * insert() or existingIds() are called. When it fails, a ping with the same parameters tells a
 * server that is away from one that refuses us. Rows go out as a single JSON array parameter in
 * one INSERT ... SELECT, and ids are asked for as a single uuid array. Each PGresult is owned by a
 * Result, which frees it with PQclear.
 */
#include "flash/UnitDatabase.h"

#include <libpq-fe.h>

#include <memory>

namespace flash {

namespace {

// A silent host must not hold a connection attempt for long: the rows wait in order anyway.
const char *const kConnectTimeoutSeconds = "5";

// A unit's log line as the table's columns: the rows are sent as one JSON array.
const char *const kInsert =
    "INSERT INTO units (id, host, ended, port, station, sequence, result, reason, seconds, "
    "files) "
    "SELECT (l->>'id')::uuid, l->>'host', (l->>'time')::timestamptz, l->>'port', "
    "(l->>'station')::integer, (l->>'sequence')::integer, l->>'result', l->>'reason', "
    "(l->>'seconds')::double precision, l->'files' "
    "FROM jsonb_array_elements($1::jsonb) AS line(l) "
    "ON CONFLICT (id) DO NOTHING";

// ANY over one array parameter asks for every id in a single round trip; ids come back as text so
// they compare with the strings sent.
const char *const kExistingIds = "SELECT id::text FROM units WHERE id = ANY($1::uuid[])";

// SQLSTATEs of the errors a station's administrator can mend.
const char *const kUndefinedTable = "42P01";
// Together with 42P01, these are the only states that get a hint of their own; any other failure
// passes the server's message on.
const char *const kInsufficientPrivilege = "42501";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq's message on one line: it breaks its lines, and a notice is one line.
std::string trimmed(const char *text) {
    // Runs of newlines, tabs and spaces collapse to one space, and leading and trailing ones are
    // dropped: "FATAL:  no\n" becomes "FATAL: no". A pending space is only written before a
    // further character.
    std::string message;
    bool space = false;
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
        if (blank && !message.empty())
            space = true;
        if (blank)
            continue;
        if (space)
            message += ' ';
        space = false;
        message += *c;
    }
    return message;
}

// What went wrong with the connection's last statement, on one line.
std::string connectionError(const PGconn *connection) {
    return trimmed(connection != nullptr ? PQerrorMessage(connection) : "not connected");
}

// `statement` with one parameter: `items` joined by commas between `open` and `close`, a JSON
// array or an array literal.
Result runWithList(PGconn *connection, const char *statement, const std::vector<std::string> &items,
                   char open, char close) {
    // Items are joined as they are, with no quoting: each must already be a JSON value for '[' ']'
    // or an array element for '{' '}'. For example, a and b with braces give "{a,b}"; no items
    // give "{}" or "[]".
    std::string list(1, open);
    for (const std::string &item : items) {
        if (list.size() > 1)
            list += ',';
        list += item;
    }
    list += close;
    const char *const parameters[] = {list.c_str()};
    // The single parameter goes as text and gets its type from the cast in the statement; the
    // final 0 asks for results as text.
    return Result(PQexecParams(connection, statement, 1, nullptr, parameters, nullptr, nullptr, 0),
                  &PQclear);
}

std::string sqlState(const PGresult *result) {
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
}

} // namespace

std::string UnitDatabase::conninfoProblem(const std::string &conninfo) {
    char *parseError = nullptr;
    // Takes both key=value strings and URIs. parseError is filled only on failure and must be
    // freed with PQfreemem; a null result without a message means libpq ran out of memory.
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (options == nullptr) {
        const std::string message =
            parseError != nullptr ? trimmed(parseError) : std::string("out of memory");
        PQfreemem(parseError);
        return "not a connection string or URI: " + message;
    }
    bool password = false;
    // The options array ends with a null keyword; an empty password counts as none.
    for (const PQconninfoOption *option = options; option->keyword != nullptr; ++option) {
        if (std::string(option->keyword) == "password" && option->val != nullptr &&
            option->val[0] != '\0')
            password = true;
    }
    PQconninfoFree(options);
    if (password)
        return "holds a password: give it in the password file (~/.pgpass, or PGPASSFILE) or "
               "in PGPASSWORD, never on the command line";
    return {};
}

UnitDatabase::UnitDatabase(std::string conninfo) : m_conninfo(std::move(conninfo)) {}

UnitDatabase::~UnitDatabase() {
    disconnect();
}

UnitDatabase::Reach UnitDatabase::connect(std::string &error) {
    disconnect();
    // The defaults come first: the connection string's own values override them.
    const char *const keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                    nullptr};
    const char *const values[] = {kConnectTimeoutSeconds, "firmware-flash", m_conninfo.c_str(),
                                  nullptr};
    // The final 1 expands the dbname value, the whole conninfo, as a connection string, so its own
    // settings override the defaults listed before it.
    m_connection = PQconnectdbParams(keywords, values, 1);
    if (m_connection != nullptr && PQstatus(m_connection) == CONNECTION_OK)
        return Reach::Connected;
    // The message is taken before disconnect() frees the connection that holds it.
    error = m_connection != nullptr ? trimmed(PQerrorMessage(m_connection))
                                    : std::string("out of memory");
    disconnect();
    // A server that answers the ping is there: what failed is ours to mend.
    const PGPing ping = PQpingParams(keywords, values, 1);
    return ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT ? Reach::Unreachable
                                                               : Reach::Refused;
}

bool UnitDatabase::connected() const {
    return m_connection != nullptr && PQstatus(m_connection) == CONNECTION_OK;
}

void UnitDatabase::disconnect() {
    // Nulling the pointer makes a repeated call do nothing; connect() and the destructor both rely
    // on this.
    if (m_connection != nullptr)
        PQfinish(m_connection);
    m_connection = nullptr;
}

bool UnitDatabase::checkTable(std::string &error) {
    // LIMIT 0 reads no rows, yet it fails in the same ways a real read of the ids would: a missing
    // table, or no SELECT on the id column.
    const Result read(PQexec(m_connection, "SELECT id FROM units LIMIT 0"), &PQclear);
    if (PQresultStatus(read.get()) != PGRES_TUPLES_OK) {
        const std::string state = sqlState(read.get());
        if (state == kUndefinedTable)
            error = "the table units is missing: apply units.sql (installed in "
                    "share/firmware-loader) to the database once";
        else if (state == kInsufficientPrivilege)
            error = "the role may not read the ids of the table units: GRANT SELECT (id) ON "
                    "units TO the station's role";
        else
            error = trimmed(PQresultErrorMessage(read.get()));
        return false;
    }
    const Result insert(PQexec(m_connection, "SELECT has_table_privilege('units', 'INSERT')"),
                        &PQclear);
    if (PQresultStatus(insert.get()) != PGRES_TUPLES_OK) {
        error = trimmed(PQresultErrorMessage(insert.get()));
        return false;
    }
    // The boolean comes back in text form, as "t" or "f".
    if (std::string(PQgetvalue(insert.get(), 0, 0)) != "t") {
        error = "the role may not insert into the table units: GRANT INSERT ON units TO the "
                "station's role";
        return false;
    }
    return true;
}

bool UnitDatabase::insert(const std::vector<std::string> &lines, std::string &error) {
    // One statement puts in all rows or none. ON CONFLICT skips rows stored by an earlier send, so
    // sending them again is no error.
    const Result result = runWithList(m_connection, kInsert, lines, '[', ']');
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK)
        return true;
    error = connectionError(m_connection);
    return false;
}

bool UnitDatabase::existingIds(const std::vector<std::string> &ids,
                               std::vector<std::string> &present, std::string &error) {
    // Cleared first, so that a failure leaves present empty.
    present.clear();
    const Result result = runWithList(m_connection, kExistingIds, ids, '{', '}');
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        error = connectionError(m_connection);
        return false;
    }
    // present is in the order the server returned it, which need not be the order of ids.
    for (int row = 0; row < PQntuples(result.get()); ++row)
        present.emplace_back(PQgetvalue(result.get(), row, 0));
    return true;
}

} // namespace flash
