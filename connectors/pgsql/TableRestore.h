#pragma once
#include <functional>
#include <memory>
#include <string>

#include "BackupFormat.h"
#include "PGDumpWrapper.h"
#include "RestoreGate.h"

// One table being restored: the host's bytes pass a gate (PlainDumpGate or
// ArchiveGate) and go to psql or pg_restore, and the earlier table is
// replaced in one transaction with the load.
//
// Nothing changes before the gate has checked the start of the dump: only
// then are the database and schema prepared and the tool started. psql gets
// the plug-in's own first lines: restricted mode under a key the dump cannot
// know, BEGIN, and the drop of the earlier table (without CASCADE, so that
// dependent objects stop the restore instead of disappearing). COMMIT
// follows only when the gate has seen the whole dump; pg_restore runs its
// own single transaction with --clean. A restore that ends any other way
// (refused, cut short, the host gone) never commits: the tool is killed or
// sees its input end inside the open transaction, and the server rolls back.
class TableRestore {
public:
    // Runs once the dump has passed the check, before the tool starts;
    // returns an empty text, or why the restore cannot start.
    using Prepare = std::function<std::string()>;
    // Starts the tool (throws when it cannot).
    using Start = std::function<std::unique_ptr<CPGDumpWrapper>()>;

    TableRestore(BackupFormat format, std::wstring database, const std::wstring& schema, std::wstring table,
                 Prepare prepare, Start start);
    ~TableRestore();
    TableRestore(const TableRestore&) = delete;
    TableRestore& operator=(const TableRestore&) = delete;

    // Passes the host's bytes on. False, with `failure`, when the restore
    // cannot go on; a failed tool raises its exit report (PGException).
    bool Write(const unsigned char* data, unsigned int size, std::string& failure);
    // Ends the restore: true when it committed. False, with `failure`, when
    // the plug-in refused the dump or found it incomplete (then nothing
    // changed). A failed tool raises its exit report (PGException).
    bool Close(std::string& failure);

    // What the tool has written to its standard error so far ("" before it
    // has started).
    std::string PendingErrors();

    const std::wstring& Database() const { return database_; }
    const std::wstring& Table() const { return table_; }

private:
    bool Fail(const std::string& why, std::string& failure);
    // Once the gate has let the dump pass: prepares, starts the tool and
    // sends psql the plug-in's first lines.
    bool StartOnceReleased(std::string& failure);
    bool Send(const std::string& bytes);
    bool Send(const RestoreGate::Pieces& pieces);
    std::string Preamble() const;

    BackupFormat format_;
    std::wstring database_;
    std::string schema_;
    std::wstring table_;
    std::unique_ptr<RestoreGate> gate_;
    Prepare prepare_;
    Start start_;
    std::unique_ptr<CPGDumpWrapper> process_;
    std::string failed_;       // why the plug-in stopped the restore, once it has
    std::string toolFailure_;  // the exit report of a tool that failed
    RestoreGate::Pieces out_;  // what the gate lets through, reused
};
