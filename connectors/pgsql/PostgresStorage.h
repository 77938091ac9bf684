#pragma once
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DumpCheck.h"
#include "PGDumpWrapper.h"
#include "PathParts.h"
#include "PgHandles.h"
#include "PgSettings.h"
#include "RestoreSession.h"
#include "StopSignal.h"
#include "TableRestore.h"
#include "frame/OpenFileTable.h"
#include "frame/PluginBase.h"
#include "frame/StorageInterface.h"

// A PostgreSQL server as a tree: databases, their schemas, and the tables of
// a schema as files. Tables are read and written through the dump tools.
class PostgresStorage final : public IBackupDataWrite, private PluginBase {
public:
    PostgresStorage(ILog* log, ILink* link);
    ~PostgresStorage() override;

    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override;
    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override;
    int SeekFile(const unsigned int& handle, const unsigned long& offset) override;
    int CloseFile(const unsigned int& handle) override;
    int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) override;
    int GetListing(const std::wstring& path, std::list<CFileInfo>& entries) override;
    // May come from another thread while an operation runs: it cancels the
    // statement of a restore that waits (for a lock, say) and ends the
    // restore unchanged.
    void OnStop() override;
    int WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) override;
    int SetElementAttributes(const std::wstring& path, const CFileAttributes& attributes) override;
    int CreateFolder(const std::wstring& path) override;
    int DeleteFolder(const std::wstring& path) override;
    int DeleteFile(const std::wstring& path) override;
    int MoveFile(const std::wstring& from, const std::wstring& to) override;
    // Between these two, every table read of one database comes from one
    // snapshot: a session of the plug-in exports it and the dumps share it.
    // And every table written to one database goes into one transaction of
    // one restore session, committed here (see RestoreSession).
    int BeginTransaction() override;
    int CommitTransaction() override;

    void ReloadSettings();
    std::string GetConnectionString(const std::string& database, bool masked) const;
    std::string GetConnectionString(const std::wstring& database, bool masked) const;
    void LogConnectionError(PGconn* conn) const;

    int ListDatabases(std::list<CFileInfo>& list);
    int ListSchemas(const std::wstring& path, std::list<CFileInfo>& list);
    int ListTables(const std::wstring& path, std::list<CFileInfo>& list);
    int CreateDatabaseIfNotExists(const std::wstring& name);
    int CreateDatabase(const std::wstring& name);
    int CreateSchemaIfNotExists(const std::wstring& database, const std::wstring& schema);
    int CreateSchema(const std::wstring& path);

private:
    // The session that holds an exported snapshot open for the dumps.
    struct SharedSnapshot {
        PgConnection conn;
        std::string id;
    };

    // A connection to `database`, or null after its error has been logged.
    PgConnection Connect(const std::string& database) const;
    int RunListing(const std::string& database, const std::string& query, const std::vector<std::string>& values,
                   std::uint32_t attributes, std::list<CFileInfo>& list);
    // Rows of an existence query; -1 when the connection failed. A failed
    // query counts as no rows.
    int CountRows(const std::string& database, const std::string& query, const std::string& value);
    int CountRows(PGconn* conn, const std::string& query, const std::string& value) const;
    // Runs a statement made with the connection's identifier quoting.
    int RunCreation(const std::string& database, const std::function<std::string(PGconn*)>& statement,
                    const wchar_t* created, const wchar_t* failed);
    int RunCreation(PGconn* conn, const std::string& statement, const wchar_t* created, const wchar_t* failed) const;
    int CreateSchema(PGconn* conn, const std::string& schema) const;
    int CreateSchemaIfMissing(PGconn* conn, const std::string& schema) const;

    // Starts the dump or restore of a table; the handle is OpenFile's.
    int OpenTable(const std::wstring& path, FileAccessMode::ID mode);
    int OpenDump(const PathParts& parts);
    int OpenRestore(const PathParts& parts);
    // The snapshot session of `database` in a transaction, opened on first
    // use; null after its error has been logged.
    SharedSnapshot* SnapshotFor(const std::string& database);
    // The partitions of a partitioned table, at every level; false after the
    // error has been logged.
    bool FindPartitions(PGconn* conn, const PathParts& parts, std::vector<TableName>& partitions) const;
    // Once the dump has named its table: creates the database and schema
    // when missing and hands out the session the table is restored in (the
    // tree's own one within a transaction); null, with `failure`, when the
    // restore cannot go on.
    std::shared_ptr<RestoreSession> PrepareRestore(const PathParts& parts, std::string& failure);
    // A dump that a restore would refuse: fails the read, or only warns
    // (BackupCheck WARN).
    int DumpWouldBeRefused();
    // "Failed to <verb> table T in the database D. Error: <text>", over
    // several log lines when it would not fit into one, so that the tool's
    // exit code at its end is never cut off.
    void LogTableFailure(const wchar_t* verb, const std::wstring& table, const std::wstring& database,
                         const std::string& text) const;

    ILink* link_;
    PgSettings settings_;
    std::string maintenanceDatabase_;
    // First: the sessions below unregister from it when they go.
    StopSignal stop_;
    bool inTransaction_ = false;
    std::map<std::string, SharedSnapshot> snapshots_;
    std::map<std::string, std::shared_ptr<RestoreSession>> restoreSessions_;
    // One table is open at a time: a handle names the dump or restore below
    // until another open replaces it, or its close.
    OpenFileTable files_;
    std::unique_ptr<CPGDumpWrapper> dumpProcess_;
    std::unique_ptr<DumpCheck> check_;
    std::unique_ptr<TableRestore> restore_;
};
