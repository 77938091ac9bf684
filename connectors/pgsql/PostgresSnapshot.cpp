#include "PluginImplementation.h"

// A dump started with --snapshot sees the database as the exporting session
// saw it when the snapshot was taken; that session must stay in its
// transaction until the dump has imported the snapshot, so it stays open
// until CommitTransaction. Snapshots belong to one database: each database
// read in the transaction gets its own, taken when its first table is read.

int PluginImplementation::BeginTransaction() {
    snapshots_.clear();
    inTransaction_ = true;
    return Result::Success;
}

int PluginImplementation::CommitTransaction() {
    // Closing the sessions ends their read-only transactions.
    snapshots_.clear();
    inTransaction_ = false;
    return Result::Success;
}

PluginImplementation::SharedSnapshot* PluginImplementation::SnapshotFor(const std::string& database) {
    const auto found = snapshots_.find(database);
    if (found != snapshots_.end()) return &found->second;
    SharedSnapshot snapshot;
    snapshot.conn = Connect(database);
    if (!snapshot.conn) return nullptr;
    const PgResult begun = Execute(snapshot.conn.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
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
