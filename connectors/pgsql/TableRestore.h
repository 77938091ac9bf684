#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveScript.h"
#include "BackupFormat.h"
#include "DumpGate.h"
#include "RestoreSession.h"
#include "SqlScript.h"

// One table being restored. The host's bytes (a custom archive first turned
// into SQL by pg_restore) are cut into statements; each must pass the gate
// before it runs in the restore session, rows go straight into COPY.
//
// Nothing changes before the gate has seen the dump create the relation the
// path names: only then are the database and schema prepared, the session
// opened and the earlier relation dropped (in the session's transaction).
// A restore that ends any other way than with a whole dump (refused, cut
// short, failed in the server, the host gone) leaves the earlier relation
// as it was.
class TableRestore : private SqlScriptEvents {
public:
    // Prepares the database and schema and hands out the session to restore
    // in; null, with `failure`, when there is none.
    using Prepare = std::function<std::shared_ptr<RestoreSession>(std::string& failure)>;

    // `archive`: the converter of a custom archive; null for plain SQL.
    TableRestore(std::wstring database, const std::wstring& schema, std::wstring table, Prepare prepare,
                 std::unique_ptr<ArchiveScript> archive);
    ~TableRestore() override;
    TableRestore(const TableRestore&) = delete;
    TableRestore& operator=(const TableRestore&) = delete;

    // False, with `failure`, when the restore cannot go on.
    bool Write(const unsigned char* data, unsigned int size, std::string& failure);
    // True when the table is restored: committed, or (in a tree) kept for
    // the commit. False with `failure`; `raised` then says that the server
    // or the tool failed, rather than the plug-in refusing the dump.
    bool Close(std::string& failure, bool& raised);

    // What the converter has written to its standard error so far.
    std::string PendingErrors();

    const std::wstring& Database() const { return database_; }
    const std::wstring& Table() const { return table_; }

private:
    bool OnStatement(const SqlStatement& statement) override;
    bool OnCopyData(const char* data, std::size_t size) override;
    bool OnCopyEnd() override;

    bool Pass(const char* data, std::size_t size);
    bool Sniff(const char* data, std::size_t size, bool last);
    bool Release(const SqlStatement& statement);
    bool Execute(const SqlStatement& statement);
    bool Hold(const SqlStatement& statement);
    // Ends the restore unchanged: `raised` for failures of the server or
    // the tool, else the plug-in refused the dump.
    bool Fail(const std::string& why, bool raised);
    bool ServerFailed(const std::string& why);
    bool Report(std::string& failure, bool& raised) const;

    std::wstring database_;
    std::wstring table_;
    Prepare prepare_;
    std::unique_ptr<ArchiveScript> archive_;
    SqlScript script_;
    DumpGate gate_;
    std::shared_ptr<RestoreSession> session_;
    std::vector<std::string> held_;  // the header's settings, until the relation is created
    std::vector<std::string> view_;  // a view's statements, in a tree: they run at the commit
    bool deferAll_ = false;
    bool inCopy_ = false;
    bool tableOpen_ = false;         // the session has begun the relation
    std::size_t received_ = 0;
    std::string sniffed_;            // the first bytes, to tell the format
    bool formatKnown_ = false;
    std::size_t line_ = 0;           // of the statement being run
    std::string excerpt_;
    std::string failure_;
    bool raised_ = false;
};
