#include "OxelLib/Strings.h"
#include "PostgresStorage.h"

// A dump started with --snapshot sees the database as the exporting session
// saw it when the snapshot was taken; that session must stay in its
// transaction until the dump has imported the snapshot, so it stays open
// until CommitTransaction. Snapshots belong to one database: each database
// read in the transaction gets its own, taken when its first table is read.
// Tables written in the transaction go into one restore session per
// database, which commits here.

int PostgresStorage::BeginTransaction() {
    restore_.reset();
    snapshots_.clear();
    restoreSessions_.clear();  // what an earlier transaction left rolls back
    stop_.Clear();
    inTransaction_ = true;
    return Result::Success;
}

int PostgresStorage::CommitTransaction() {
    // A table still open is not part of what commits.
    restore_.reset();
    // Closing the sessions ends their read-only transactions.
    snapshots_.clear();
    int result = Result::Success;
    for (auto& session : restoreSessions_) {
        std::string failure;
        if (!session.second->Commit(failure)) {
            LogText(LogEvent::Error, L"Failed to restore the tables of the database " +
                                         OxelLib::strings::UTF8toWstr(session.first) +
                                         L"; none of them was changed. Error: " + OxelLib::strings::UTF8toWstr(failure));
            result = Result::Failure;
        }
    }
    restoreSessions_.clear();
    inTransaction_ = false;
    return result;
}

PostgresStorage::SharedSnapshot* PostgresStorage::SnapshotFor(const std::string& database) {
    const auto found = snapshots_.find(database);
    if (found != snapshots_.end()) return &found->second;
    SharedSnapshot snapshot;
    snapshot.conn = Connect(database);
    if (!snapshot.conn) return nullptr;
    // The session waits idle in its transaction while the host writes each
    // table out: a time-out of the server or the database for that must not
    // end it (and with it the snapshot) half-way through.
    const PgResult unlimited = Execute(snapshot.conn.get(), "SET idle_in_transaction_session_timeout = 0");
    const PgResult begun = HasStatus(unlimited, PGRES_COMMAND_OK)
                               ? Execute(snapshot.conn.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")
                               : PgResult();
    const PgResult exported =
        HasStatus(begun, PGRES_COMMAND_OK) ? Execute(snapshot.conn.get(), "SELECT pg_catalog.pg_export_snapshot()")
                                           : PgResult();
    if (!HasStatus(exported, PGRES_TUPLES_OK) || PQntuples(exported.get()) != 1) {
        LogText(LogEvent::Error, L"Cannot take the snapshot that the tables of this transaction share");
        LogConnectionError(snapshot.conn.get());
        return nullptr;
    }
    snapshot.id = PQgetvalue(exported.get(), 0, 0);
    return &snapshots_.emplace(database, std::move(snapshot)).first->second;
}
