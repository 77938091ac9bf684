#include "OxelLib/Strings.h"
#include "PluginImplementation.h"

using OxelLib::strings::toAstr;
using OxelLib::strings::toWstr;

namespace {

// pg_inherits, walked down from a partitioned table: it takes no lock, so a
// locked table does not hold the lookup up (the dump itself then waits
// within its lock time-out).
const char* const kPartitions =
    "WITH RECURSIVE tree AS ("
    " SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind = 'p'"
    " UNION ALL"
    " SELECT i.inhrelid FROM pg_catalog.pg_inherits i JOIN tree t ON i.inhparent = t.oid)"
    " SELECT n.nspname, c.relname FROM tree t JOIN pg_catalog.pg_class c ON c.oid = t.oid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE NOT (n.nspname = $1 AND c.relname = $2) ORDER BY 1, 2";

// SQLSTATE of a lock wait that ran out of time.
const char* const kLockNotAvailable = "55P03";

}  // namespace

bool PluginImplementation::FindPartitions(PGconn* conn, const PathParts& parts,
                                          std::vector<TableName>& partitions) const {
    const PgResult result = Execute(conn, kPartitions, {toAstr(parts.schema), toAstr(parts.table)});
    if (!HasStatus(result, PGRES_TUPLES_OK)) {
        LogText(LogEvent::Error, L"Cannot look up the partitions of the table");
        LogConnectionError(conn);
        return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        partitions.push_back({toWstr(PQgetvalue(result.get(), row, 0)), toWstr(PQgetvalue(result.get(), row, 1))});
    }
    return true;
}

std::string PluginImplementation::PrepareRestore(const PathParts& parts) {
    const std::string database = toAstr(parts.database);
    // A database that takes the connection exists; only otherwise is the
    // maintenance database asked (and the database created).
    PgConnection conn(PQconnectdb(GetConnectionString(database, false).c_str()));
    if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
        CreateDatabaseIfNotExists(parts.database);
        conn = Connect(database);
    }
    // The tool would meet the same failure; it reports in its own words.
    if (!conn) return std::string();
    CreateSchemaIfMissing(conn.get(), toAstr(parts.schema));
    // pg_restore sets lock_timeout to 0 before it drops the table, so the
    // lock is tried here, within the time-out, before the tool starts.
    const PgResult begun = Execute(conn.get(), "BEGIN");
    const PgResult locked =
        Execute(conn.get(), "LOCK TABLE " + QuoteIdentifier(conn.get(), toAstr(parts.schema)) + "." +
                                QuoteIdentifier(conn.get(), toAstr(parts.table)) + " IN ACCESS EXCLUSIVE MODE");
    if (ResultState(locked) != kLockNotAvailable) return std::string();
    return "another session holds a lock on the table longer than the lock time-out (" +
           std::to_string(settings_.lockTimeoutMilliseconds) + " ms)";
}
