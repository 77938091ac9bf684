#include "OxelLib/Strings.h"
#include "PathParts.h"
#include "PostgresStorage.h"

using OxelLib::strings::WstrToUTF8;
using OxelLib::strings::UTF8toWstr;

namespace {

const char* const kSchemaExists = "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1";

// Listings come from the catalogue, not from the information schema: that
// shows only what the role may use, and a backup must not leave a table out
// without a word because the role cannot read it (its dump fails instead).
// Real templates and databases that take no connections are no backup's
// business; a database whose name merely holds "template" is.
const char* const kDatabases =
    "SELECT datname FROM pg_catalog.pg_database WHERE NOT datistemplate AND datallowconn ORDER BY 1";
const char* const kSchemas =
    "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname <> 'information_schema' AND nspname !~ '^pg_'"
    " ORDER BY 1";
// Tables, views and foreign tables; partitions are not files of their own:
// the dump of the partitioned table holds them.
const char* const kTables =
    "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'f') AND NOT c.relispartition ORDER BY 1";
const char* const kRelationKind =
    "SELECT c.relkind FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = $1 AND c.relname = $2";

}  // namespace

int PostgresStorage::GetListing(const std::wstring& path, std::list<CFileInfo>& entries) {
    if (path.empty()) return ListDatabases(entries);
    if (SplitPath(path).count == 1) return ListSchemas(path, entries);
    return ListTables(path, entries);
}

int PostgresStorage::ListDatabases(std::list<CFileInfo>& list) {
    return RunListing(maintenanceDatabase_, kDatabases, {}, FileAttributeBits::Directory, list);
}

int PostgresStorage::ListSchemas(const std::wstring& path, std::list<CFileInfo>& list) {
    return RunListing(WstrToUTF8(SplitPath(path).database), kSchemas, {}, FileAttributeBits::Directory, list);
}

int PostgresStorage::ListTables(const std::wstring& path, std::list<CFileInfo>& list) {
    const PathParts parts = SplitPath(path);
    return RunListing(WstrToUTF8(parts.database), kTables, {WstrToUTF8(parts.schema)}, FileAttributeBits::Normal, list);
}

int PostgresStorage::RunListing(const std::string& database, const std::string& query,
                                     const std::vector<std::string>& values, std::uint32_t attributes,
                                     std::list<CFileInfo>& list) {
    const PgConnection conn = Connect(database);
    if (!conn) return Result::Failure;
    const PgResult result = Execute(conn.get(), query, values);
    if (!HasStatus(result, PGRES_TUPLES_OK)) {
        LogText(LogEvent::Error, L"Failed to execute command");
        LogConnectionError(conn.get());
        return Result::NotFound;
    }
    CFileAttributes entry;
    entry.Size = 0;
    entry.ValidFields = 0;
    entry.Attributes = attributes;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        list.emplace_back(UTF8toWstr(PQgetvalue(result.get(), row, 0)), entry);
    }
    return Result::Success;
}

int PostgresStorage::CreateFolder(const std::wstring& path) {
    if (path.empty()) return Result::NotFound;
    const PathParts parts = SplitPath(path);
    if (parts.count == 1) return CreateDatabaseIfNotExists(parts.database);
    if (parts.count == 2) {
        CreateDatabaseIfNotExists(parts.database);
        return CreateSchemaIfNotExists(parts.database, parts.schema);
    }
    return Result::Success;
}

int PostgresStorage::CountRows(const std::string& database, const std::string& query, const std::string& value) {
    const PgConnection conn = Connect(database);
    if (!conn) return -1;
    return CountRows(conn.get(), query, value);
}

int PostgresStorage::CountRows(PGconn* conn, const std::string& query, const std::string& value) const {
    const PgResult result = Execute(conn, query, {value});
    return HasStatus(result, PGRES_TUPLES_OK) ? PQntuples(result.get()) : 0;
}

int PostgresStorage::CreateDatabaseIfNotExists(const std::wstring& name) {
    const int rows =
        CountRows(maintenanceDatabase_, "SELECT * FROM \"pg_database\" WHERE \"datname\" = $1;", WstrToUTF8(name));
    if (rows < 0) return Result::Failure;
    return rows > 0 ? Result::Success : CreateDatabase(name);
}

int PostgresStorage::CreateDatabase(const std::wstring& name) {
    const std::string database = WstrToUTF8(name);
    return RunCreation(
        maintenanceDatabase_,
        [&](PGconn* conn) { return "CREATE DATABASE " + QuoteIdentifier(conn, database) + ";"; },
        L"Database created", L"Failed to create database");
}

int PostgresStorage::CreateSchemaIfNotExists(const std::wstring& database, const std::wstring& schema) {
    const PgConnection conn = Connect(WstrToUTF8(database));
    if (!conn) return Result::Failure;
    return CreateSchemaIfMissing(conn.get(), WstrToUTF8(schema));
}

int PostgresStorage::CreateSchemaIfMissing(PGconn* conn, const std::string& schema) const {
    return CountRows(conn, kSchemaExists, schema) > 0 ? Result::Success : CreateSchema(conn, schema);
}

int PostgresStorage::CreateSchema(const std::wstring& path) {
    const PathParts parts = SplitPath(path);
    const PgConnection conn = Connect(WstrToUTF8(parts.database));
    if (!conn) return Result::Failure;
    return CreateSchema(conn.get(), WstrToUTF8(parts.schema));
}

int PostgresStorage::CreateSchema(PGconn* conn, const std::string& schema) const {
    return RunCreation(conn, "CREATE SCHEMA " + QuoteIdentifier(conn, schema) + ";", L"Schema created",
                       L"Failed to create schema");
}

int PostgresStorage::RunCreation(const std::string& database,
                                      const std::function<std::string(PGconn*)>& statement, const wchar_t* created,
                                      const wchar_t* failed) {
    const PgConnection conn = Connect(database);
    if (!conn) return Result::Failure;
    return RunCreation(conn.get(), statement(conn.get()), created, failed);
}

int PostgresStorage::RunCreation(PGconn* conn, const std::string& statement, const wchar_t* created,
                                      const wchar_t* failed) const {
    const PgResult result = Execute(conn, statement);
    if (HasStatus(result, PGRES_COMMAND_OK)) {
        LogText(LogEvent::Information, created);
        return Result::Success;
    }
    LogText(LogEvent::Error, failed);
    LogConnectionError(conn);
    return Result::Failure;
}

int PostgresStorage::DeleteFolder(const std::wstring& path) {
    const PgConnection conn = Connect(maintenanceDatabase_);
    if (!conn) return Result::NotFound;
    // The whole path names the database: only a top-level folder can go.
    const PgResult result = Execute(conn.get(), "DROP DATABASE " + QuoteIdentifier(conn.get(), WstrToUTF8(path)) + ";");
    if (HasStatus(result, PGRES_COMMAND_OK)) return Result::Success;
    LogConnectionError(conn.get());
    return Result::Failure;
}

int PostgresStorage::DeleteFile(const std::wstring& path) {
    const PathParts parts = SplitPath(path);
    const PgConnection conn = Connect(WstrToUTF8(parts.database));
    if (!conn) return Result::NotFound;
    const std::string schema = WstrToUTF8(parts.schema);
    const std::string table = WstrToUTF8(parts.table);
    // A view goes with DROP VIEW; anything else named so is dropped as a
    // table, and the server says what it is not.
    const PgResult kind = Execute(conn.get(), kRelationKind, {schema, table});
    const bool view = HasStatus(kind, PGRES_TUPLES_OK) && PQntuples(kind.get()) == 1 &&
                      std::string(PQgetvalue(kind.get(), 0, 0)) == "v";
    const std::string drop = std::string(view ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") +
                             QuoteIdentifier(conn.get(), schema) + "." + QuoteIdentifier(conn.get(), table) + ";";
    const PgResult result = Execute(conn.get(), drop);
    if (HasStatus(result, PGRES_COMMAND_OK)) return Result::Success;
    // Without CASCADE: objects that depend on the table (views, other
    // tables' foreign keys) stop the drop, and the log names each of them.
    if (ResultState(result) == kDependentObjectsStillExist) {
        LogText(LogEvent::ActionRequired, L"The table '" + parts.schema + L"'.'" + parts.table +
                                              L"' in the database '" + parts.database +
                                              L"' is not dropped: other objects depend on it:");
        for (const auto& line : OxelLib::strings::Split(ResultDetail(result), "\n")) {
            if (!line.empty()) LogText(LogEvent::ActionRequired, UTF8toWstr(line));
        }
        return Result::Failure;
    }
    LogWrite(LogEvent::ActionRequired, L"Can't drop table '%ls'.'%ls' in the database '%ls'", parts.schema.c_str(),
             parts.table.c_str(), parts.database.c_str());
    LogConnectionError(conn.get());
    return Result::NotFound;
}
