#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DumpGate.h"
#include "PgHandles.h"

class StopSignal;

// The plug-in's own connection that runs what the gate let through, one
// statement per message (the server then runs exactly the statement that
// was judged), inside one transaction. Nothing commits before Commit; a
// session that is destroyed before that rolls everything back.
//
// One table: the session begins, replaces the relation and commits when
// the table is closed. A tree (between BeginTransaction and
// CommitTransaction): one session per database holds every table of the
// tree, each in a savepoint of its own (a table that fails is left as it
// was, the others go on), and what needs the other tables to be there
// waits for the commit: foreign keys, and views. A table that other tables
// reference keeps those references: they are taken off while it is
// replaced and put back at the commit; views on it that the tree restores
// too are dropped with it. The commit fails, and nothing changes, when a
// view that was dropped so was not restored.
class RestoreSession {
public:
    struct Settings {
        std::string role;  // the restore runs as this role when set
        long lockTimeoutMilliseconds = 0;
        bool tree = false;
    };

    // Connects and begins the transaction; null with `failure`.
    static std::unique_ptr<RestoreSession> Open(const std::string& connectionString, const Settings& settings,
                                                StopSignal& stop, std::string& failure);
    ~RestoreSession();
    RestoreSession(const RestoreSession&) = delete;
    RestoreSession& operator=(const RestoreSession&) = delete;

    bool Tree() const { return settings_.tree; }

    // What is there under the relation's name goes (dependent objects of
    // other tables stop it, except as said above for a tree).
    bool BeginTable(const DumpGate::Name& relation, std::string& failure);
    bool Run(const std::string& sql, std::string& failure);
    // RESET SESSION AUTHORIZATION, and back to the restore's role.
    bool ResetAuthorization(const std::string& sql, std::string& failure);
    bool CopyBegin(const std::string& sql, std::string& failure);
    bool CopyData(const char* data, std::size_t size, std::string& failure);
    // `complete`: the rows ended with their end line; otherwise the COPY
    // fails.
    bool CopyEnd(bool complete, std::string& failure);
    // In a tree: statements that run at the commit (a foreign key, or all
    // of a view's statements).
    void Defer(std::string sql);
    void DeferView(std::vector<std::string> statements, const DumpGate::Name& view);
    // Keeps the table's changes (true) or undoes them (false). Outside a
    // tree, Commit follows.
    bool EndTable(bool keep, std::string& failure);
    bool Commit(std::string& failure);

    // A failure of the connection or of the transaction: nothing more runs.
    bool Broken() const { return !broken_.empty(); }

private:
    struct ForeignKey {
        DumpGate::Name table;
        std::string name;
        std::string definition;
    };
    struct View {
        DumpGate::Name name;
        std::vector<std::string> statements;
    };
    // What one table of a tree added, kept when the table is.
    struct TablePart {
        std::vector<std::string> deferred;
        std::vector<View> views;
        std::vector<ForeignKey> foreignKeys;
        std::vector<DumpGate::Name> droppedViews;
        std::vector<DumpGate::Name> replaced;
    };

    RestoreSession(PgConnection conn, const Settings& settings, StopSignal& stop);
    bool Exec(const std::string& sql, std::string& failure, ExecStatusType expected = PGRES_COMMAND_OK);
    bool Query(const std::string& sql, const std::vector<std::string>& values, PgResult& result, std::string& failure);
    std::string Failure(const PgResult& result, const std::string& sql);
    bool Fail(const std::string& why, std::string& failure);
    bool TakeOffReferences(const std::string& oids, std::string& failure);
    bool DropDependentViews(const std::string& oids, std::string& failure);
    bool RunViews(std::string& failure);
    bool PutBackReferences(std::string& failure);
    bool ViewsRestored(std::string& failure);

    PgConnection conn_;
    Settings settings_;
    StopSignal& stop_;
    PGcancel* cancel_ = nullptr;
    std::string broken_;
    bool inCopy_ = false;
    bool inTable_ = false;
    bool inSavepoint_ = false;  // a view's attempt at the commit
    TablePart table_;
    TablePart kept_;
};
