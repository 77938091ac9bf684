#include "OxelLib/Strings.h"
#include "PostgresStorage.h"

using OxelLib::strings::WstrToUTF8;
using OxelLib::strings::UTF8toWstr;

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

}  // namespace

bool PostgresStorage::FindPartitions(PGconn* conn, const PathParts& parts,
                                          std::vector<TableName>& partitions) const {
    const PgResult result = Execute(conn, kPartitions, {WstrToUTF8(parts.schema), WstrToUTF8(parts.table)});
    if (!HasStatus(result, PGRES_TUPLES_OK)) {
        LogText(LogEvent::Error, L"Cannot look up the partitions of the table");
        LogConnectionError(conn);
        return false;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        partitions.push_back({UTF8toWstr(PQgetvalue(result.get(), row, 0)), UTF8toWstr(PQgetvalue(result.get(), row, 1))});
    }
    return true;
}

std::shared_ptr<RestoreSession> PostgresStorage::PrepareRestore(const PathParts& parts, std::string& failure) {
    const std::string database = WstrToUTF8(parts.database);
    if (inTransaction_) {
        const auto found = restoreSessions_.find(database);
        if (found != restoreSessions_.end()) {
            if (!found->second->Broken()) return found->second;
            failure = "the transaction of the tables of this database has already failed";
            return nullptr;
        }
    }
    {
        // A database that takes the connection exists; only otherwise is the
        // maintenance database asked (and the database created). The schema
        // is made outside the restore's transaction, as CREATE DATABASE
        // must be.
        PgConnection conn(PQconnectdb(GetConnectionString(database, false).c_str()));
        if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
            CreateDatabaseIfNotExists(parts.database);
            conn = Connect(database);
        }
        if (!conn) {
            failure = "cannot connect to the database";
            return nullptr;
        }
        CreateSchemaIfMissing(conn.get(), WstrToUTF8(parts.schema));
    }
    RestoreSession::Settings settings;
    settings.role = settings_.restoreRole;
    settings.lockTimeoutMilliseconds = settings_.lockTimeoutMilliseconds;
    settings.tree = inTransaction_;
    std::shared_ptr<RestoreSession> session =
        RestoreSession::Open(GetConnectionString(database, false), settings, stop_, failure);
    if (session && inTransaction_) restoreSessions_[database] = session;
    return session;
}
