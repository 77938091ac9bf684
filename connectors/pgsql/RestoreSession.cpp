#include "RestoreSession.h"

#include <algorithm>

#include "SqlText.h"
#include "StopSignal.h"

namespace {

const char* const kLockNotAvailable = "55P03";
const char* const kQueryCanceled = "57014";
const char* const kStopped = "the restore was stopped";

// The relation under a name, and what it is.
const char* const kRelation =
    "SELECT c.oid, c.relkind FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2";

// The relation and its partitions at every level.
const char* const kWithPartitions =
    "WITH RECURSIVE tree(oid) AS (SELECT $1::pg_catalog.oid UNION ALL"
    " SELECT i.inhrelid FROM pg_catalog.pg_inherits i JOIN tree t ON i.inhparent = t.oid)"
    " SELECT pg_catalog.array_agg(oid)::pg_catalog.text FROM tree";

// Foreign keys of other tables that point at the relation (or a partition).
const char* const kReferences =
    "SELECT n.nspname, r.relname, c.conname, pg_catalog.pg_get_constraintdef(c.oid)"
    " FROM pg_catalog.pg_constraint c JOIN pg_catalog.pg_class r ON r.oid = c.conrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace"
    " WHERE c.contype = 'f' AND c.conparentid = 0 AND c.confrelid = ANY ($1::pg_catalog.oid[])"
    " AND NOT c.conrelid = ANY ($1::pg_catalog.oid[]) ORDER BY 1, 2, 3";

// Views that depend on the relation, also through other views.
const char* const kDependentViews =
    "WITH RECURSIVE dependent(oid) AS ("
    " SELECT r.ev_class FROM pg_catalog.pg_depend d JOIN pg_catalog.pg_rewrite r ON r.oid = d.objid"
    " WHERE d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass"
    " AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass"
    " AND d.refobjid = ANY ($1::pg_catalog.oid[]) AND NOT r.ev_class = ANY ($1::pg_catalog.oid[])"
    " UNION"
    " SELECT r.ev_class FROM dependent v JOIN pg_catalog.pg_depend d ON d.refobjid = v.oid"
    " AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass"
    " AND d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass"
    " JOIN pg_catalog.pg_rewrite r ON r.oid = d.objid WHERE r.ev_class <> v.oid)"
    " SELECT n.nspname, c.relname FROM dependent v JOIN pg_catalog.pg_class c ON c.oid = v.oid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'v' ORDER BY 1, 2";

const char* const kConstraintExists =
    "SELECT 1 FROM pg_catalog.pg_constraint c JOIN pg_catalog.pg_class r ON r.oid = c.conrelid"
    " JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace WHERE n.nspname = $1 AND r.relname = $2"
    " AND c.conname = $3";

// The DROP for a kind of relation; null for kinds a restore does not replace
// (an index or a sequence of that name makes the CREATE fail instead).
const char* DropFor(char relkind) {
    switch (relkind) {
        case 'r':
        case 'p':
            return "DROP TABLE ";
        case 'v':
            return "DROP VIEW ";
        case 'm':
            return "DROP MATERIALIZED VIEW ";
        case 'f':
            return "DROP FOREIGN TABLE ";
        default:
            return nullptr;
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string Shown(const DumpGate::Name& name) { return QualifiedName(name.first, name.second); }

}  // namespace

RestoreSession::RestoreSession(PgConnection conn, const Settings& settings, StopSignal& stop)
    : conn_(std::move(conn)), settings_(settings), stop_(stop), cancel_(PQgetCancel(conn_.get())) {
    stop_.Register(cancel_);
}

RestoreSession::~RestoreSession() {
    if (inCopy_) {
        PQputCopyEnd(conn_.get(), "the restore was abandoned");
        while (PgResult(PQgetResult(conn_.get()))) {
        }
    }
    stop_.Unregister(cancel_);
    if (cancel_ != nullptr) PQfreeCancel(cancel_);
    // Closing the connection rolls back whatever did not commit.
}

std::unique_ptr<RestoreSession> RestoreSession::Open(const std::string& connectionString, const Settings& settings,
                                                     StopSignal& stop, std::string& failure) {
    PgConnection conn(PQconnectdb(connectionString.c_str()));
    if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
        failure = conn == nullptr ? "out of memory while connecting to the server"
                                  : Trimmed(PQerrorMessage(conn.get()));
        return nullptr;
    }
    std::unique_ptr<RestoreSession> session(new RestoreSession(std::move(conn), settings, stop));
    // The session's own rules, whatever the server's or the database's
    // defaults: strings as the gate reads them, no name found through a
    // search path, waits for locks bounded, and a tree's transaction that
    // may stay idle while the host reads its next file.
    std::vector<std::string> start = {
        "SET standard_conforming_strings = on",
        "SET statement_timeout = 0",
        "SET idle_in_transaction_session_timeout = 0",
        "SET lock_timeout = " + std::to_string(settings.lockTimeoutMilliseconds),
        "SELECT pg_catalog.set_config('search_path', '', false)",
        "BEGIN",
    };
    if (!settings.role.empty()) start.push_back("SET ROLE " + QuoteSqlIdentifier(settings.role));
    for (const auto& sql : start) {
        if (!session->Exec(sql, failure)) return nullptr;
    }
    return session;
}

bool RestoreSession::Fail(const std::string& why, std::string& failure) {
    failure = why;
    // Outside a table of a tree, a failed statement has spoilt the
    // transaction; inside one (or a view's attempt at the commit), a
    // savepoint undoes it.
    if (PQstatus(conn_.get()) != CONNECTION_OK || !settings_.tree || !(inTable_ || inSavepoint_)) {
        if (broken_.empty()) broken_ = why;
    }
    return false;
}

std::string RestoreSession::Failure(const PgResult& result, const std::string&) {
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string text = Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get()));
    const std::string code = state != nullptr ? state : "";
    if (code == kQueryCanceled && stop_.Requested()) return kStopped;
    if (code == kLockNotAvailable) {
        return "another session holds a lock on a table longer than the lock time-out (" +
               std::to_string(settings_.lockTimeoutMilliseconds) + " ms): " + text;
    }
    return text.empty() ? Trimmed(PQerrorMessage(conn_.get())) : text;
}

bool RestoreSession::Exec(const std::string& sql, std::string& failure, ExecStatusType expected) {
    if (!broken_.empty()) return Fail(broken_, failure);
    if (stop_.Requested()) return Fail(kStopped, failure);
    // One statement per message: the server runs exactly what was judged.
    PgResult result(PQexecParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    const bool done = expected == PGRES_COPY_IN ? status == PGRES_COPY_IN
                                                : status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (done) return true;
    return Fail(Failure(result, sql), failure);
}

bool RestoreSession::Query(const std::string& sql, const std::vector<std::string>& values, PgResult& result,
                           std::string& failure) {
    if (!broken_.empty()) return Fail(broken_, failure);
    if (stop_.Requested()) return Fail(kStopped, failure);
    result = Execute(conn_.get(), sql, values);
    return HasStatus(result, PGRES_TUPLES_OK) || Fail(Failure(result, sql), failure);
}

bool RestoreSession::Run(const std::string& sql, std::string& failure) { return Exec(sql, failure); }

bool RestoreSession::ResetAuthorization(const std::string& sql, std::string& failure) {
    if (!Exec(sql, failure)) return false;
    return settings_.role.empty() || Exec("SET ROLE " + QuoteSqlIdentifier(settings_.role), failure);
}

bool RestoreSession::BeginTable(const DumpGate::Name& relation, std::string& failure) {
    if (!broken_.empty()) return Fail(broken_, failure);
    table_ = TablePart();
    inTable_ = true;
    if (settings_.tree && !Exec("SAVEPOINT oxel_table", failure)) return false;
    table_.replaced.push_back(relation);
    PgResult found;
    if (!Query(kRelation, {relation.first, relation.second}, found, failure)) return false;
    if (PQntuples(found.get()) == 0) return true;
    const std::string oid = PQgetvalue(found.get(), 0, 0);
    const char* drop = DropFor(PQgetvalue(found.get(), 0, 1)[0]);
    if (drop == nullptr) return true;
    if (settings_.tree) {
        PgResult oids;
        if (!Query(kWithPartitions, {oid}, oids, failure)) return false;
        const std::string all = PQgetvalue(oids.get(), 0, 0);
        if (!TakeOffReferences(all, failure) || !DropDependentViews(all, failure)) return false;
    }
    // Without CASCADE: whatever else depends on it stops the restore, and
    // the server's message names it.
    return Exec(drop + Shown(relation), failure);
}

bool RestoreSession::TakeOffReferences(const std::string& oids, std::string& failure) {
    PgResult found;
    if (!Query(kReferences, {oids}, found, failure)) return false;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        ForeignKey key{{PQgetvalue(found.get(), row, 0), PQgetvalue(found.get(), row, 1)},
                       PQgetvalue(found.get(), row, 2),
                       PQgetvalue(found.get(), row, 3)};
        if (!Exec("ALTER TABLE " + Shown(key.table) + " DROP CONSTRAINT " + QuoteSqlIdentifier(key.name), failure)) {
            return false;
        }
        table_.foreignKeys.push_back(std::move(key));
    }
    return true;
}

bool RestoreSession::DropDependentViews(const std::string& oids, std::string& failure) {
    PgResult found;
    if (!Query(kDependentViews, {oids}, found, failure)) return false;
    if (PQntuples(found.get()) == 0) return true;
    std::string drop = "DROP VIEW ";
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        const DumpGate::Name view{PQgetvalue(found.get(), row, 0), PQgetvalue(found.get(), row, 1)};
        drop += (row == 0 ? "" : ", ") + Shown(view);
        table_.droppedViews.push_back(view);
    }
    return Exec(drop, failure);
}

bool RestoreSession::CopyBegin(const std::string& sql, std::string& failure) {
    if (!Exec(sql, failure, PGRES_COPY_IN)) return false;
    inCopy_ = true;
    return true;
}

bool RestoreSession::CopyData(const char* data, std::size_t size, std::string& failure) {
    if (stop_.Requested()) {
        CopyEnd(false, failure);
        return Fail(kStopped, failure);
    }
    while (size > 0) {
        // libpq takes an int count.
        const std::size_t piece = std::min<std::size_t>(size, 1 << 30);
        if (PQputCopyData(conn_.get(), data, static_cast<int>(piece)) != 1) {
            // The server ended the COPY early: its result says why.
            return CopyEnd(false, failure);
        }
        data += piece;
        size -= piece;
    }
    return true;
}

bool RestoreSession::CopyEnd(bool complete, std::string& failure) {
    if (!inCopy_) return Fail(broken_.empty() ? "no COPY is in progress" : broken_, failure);
    inCopy_ = false;
    PQputCopyEnd(conn_.get(), complete ? nullptr : "the dump ended inside the table's rows");
    PgResult result(PQgetResult(conn_.get()));
    bool done = HasStatus(result, PGRES_COMMAND_OK);
    std::string why = done ? std::string() : Failure(result, "COPY");
    for (PgResult more(PQgetResult(conn_.get())); more; more.reset(PQgetResult(conn_.get()))) {
        if (done && !HasStatus(more, PGRES_COMMAND_OK)) {
            done = false;
            why = Failure(more, "COPY");
        }
    }
    if (done && complete) return true;
    if (stop_.Requested()) why = kStopped;
    return Fail(why.empty() ? "the table's rows were cut short" : why, failure);
}

void RestoreSession::Defer(std::string sql) { table_.deferred.push_back(std::move(sql)); }

void RestoreSession::DeferView(std::vector<std::string> statements, const DumpGate::Name& view) {
    table_.views.push_back({view, std::move(statements)});
}

bool RestoreSession::EndTable(bool keep, std::string& failure) {
    if (!inTable_) return true;
    if (!keep && inCopy_) {
        std::string ignored;
        CopyEnd(false, ignored);
    }
    inTable_ = false;
    if (!settings_.tree) return broken_.empty() || Fail(broken_, failure);
    TablePart part = std::move(table_);
    table_ = TablePart();
    if (!keep) {
        if (!broken_.empty()) return Fail(broken_, failure);
        return Exec("ROLLBACK TO SAVEPOINT oxel_table", failure) && Exec("RELEASE SAVEPOINT oxel_table", failure);
    }
    if (!Exec("RELEASE SAVEPOINT oxel_table", failure)) return false;
    auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(kept_.deferred, part.deferred);
    append(kept_.views, part.views);
    append(kept_.foreignKeys, part.foreignKeys);
    append(kept_.droppedViews, part.droppedViews);
    append(kept_.replaced, part.replaced);
    return true;
}

bool RestoreSession::Commit(std::string& failure) {
    if (!broken_.empty()) return Fail(broken_, failure);
    for (const auto& sql : kept_.deferred) {
        if (!Exec(sql, failure)) return false;
    }
    if (!RunViews(failure) || !PutBackReferences(failure) || !ViewsRestored(failure)) return false;
    return Exec("COMMIT", failure);
}

// Views may depend on each other: each is tried in a savepoint of its own,
// again and again while any of them succeeds.
bool RestoreSession::RunViews(std::string& failure) {
    std::vector<View> pending = kept_.views;
    while (!pending.empty()) {
        std::vector<View> later;
        std::string last;
        for (auto& view : pending) {
            if (!Exec("SAVEPOINT oxel_view", failure)) return false;
            inSavepoint_ = true;
            bool done = true;
            for (const auto& sql : view.statements) {
                std::string why;
                if (!Exec(sql, why)) {
                    done = false;
                    last = "the view " + Shown(view.name) + " cannot be created: " + why;
                    break;
                }
            }
            inSavepoint_ = false;
            const char* end = done ? "RELEASE SAVEPOINT oxel_view" : "ROLLBACK TO SAVEPOINT oxel_view";
            if (!Exec(end, failure)) return false;
            if (!done) later.push_back(std::move(view));
        }
        if (later.size() == pending.size()) return Fail(last, failure);
        pending = std::move(later);
    }
    return true;
}

// References from tables the tree did not replace go back as they were.
bool RestoreSession::PutBackReferences(std::string& failure) {
    for (const auto& key : kept_.foreignKeys) {
        if (std::find(kept_.replaced.begin(), kept_.replaced.end(), key.table) != kept_.replaced.end()) continue;
        PgResult exists;
        if (!Query(kConstraintExists, {key.table.first, key.table.second, key.name}, exists, failure)) return false;
        if (PQntuples(exists.get()) > 0) continue;
        if (!Exec("ALTER TABLE " + Shown(key.table) + " ADD CONSTRAINT " + QuoteSqlIdentifier(key.name) + " " +
                      key.definition,
                  failure)) {
            return false;
        }
    }
    return true;
}

bool RestoreSession::ViewsRestored(std::string& failure) {
    for (const auto& view : kept_.droppedViews) {
        PgResult found;
        if (!Query(kRelation, {view.first, view.second}, found, failure)) return false;
        if (PQntuples(found.get()) == 0) {
            return Fail("the view " + Shown(view) +
                            " depends on a table of this tree and is not restored with it",
                        failure);
        }
    }
    return true;
}
