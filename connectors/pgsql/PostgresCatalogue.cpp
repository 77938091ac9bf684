#include "OxelLib/Strings.h"
#include "PathParts.h"
#include "PluginImplementation.h"

using OxelLib::strings::toAstr;
using OxelLib::strings::toWstr;

namespace {

const char* const kSchemaExists =
    "SELECT \"schema_name\" FROM \"information_schema\".\"schemata\" WHERE \"schema_name\" = $1;";

}  // namespace

int PluginImplementation::GetListing(const std::wstring& path, std::list<CFileInfo>& entries) {
    if (path.empty()) return ListDatabases(entries);
    if (SplitPath(path).count == 1) return ListSchemas(path, entries);
    return ListTables(path, entries);
}

int PluginImplementation::ListDatabases(std::list<CFileInfo>& list) {
    return RunListing(maintenanceDatabase_, "SELECT \"datname\" FROM \"pg_database\" WHERE \"datname\" !~ 'template';",
                      {}, FileAttributeBits::Directory, list);
}

int PluginImplementation::ListSchemas(const std::wstring& path, std::list<CFileInfo>& list) {
    return RunListing(toAstr(SplitPath(path).database),
                      "SELECT \"schema_name\" FROM \"information_schema\".\"schemata\" WHERE \"schema_name\" <> "
                      "'information_schema' AND \"schema_name\" !~E'^pg_';",
                      {}, FileAttributeBits::Directory, list);
}

int PluginImplementation::ListTables(const std::wstring& path, std::list<CFileInfo>& list) {
    const PathParts parts = SplitPath(path);
    return RunListing(toAstr(parts.database),
                      "SELECT \"table_name\" FROM \"information_schema\".\"tables\" WHERE \"table_schema\" = $1;",
                      {toAstr(parts.schema)}, FileAttributeBits::Normal, list);
}

int PluginImplementation::RunListing(const std::string& database, const std::string& query,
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
        list.emplace_back(toWstr(PQgetvalue(result.get(), row, 0)), entry);
    }
    return Result::Success;
}

int PluginImplementation::CreateFolder(const std::wstring& path) {
    if (path.empty()) return Result::NotFound;
    const PathParts parts = SplitPath(path);
    if (parts.count == 1) return CreateDatabaseIfNotExists(parts.database);
    if (parts.count == 2) {
        CreateDatabaseIfNotExists(parts.database);
        return CreateSchemaIfNotExists(parts.database, parts.schema);
    }
    return Result::Success;
}

int PluginImplementation::CountRows(const std::string& database, const std::string& query, const std::string& value) {
    const PgConnection conn = Connect(database);
    if (!conn) return -1;
    return CountRows(conn.get(), query, value);
}

int PluginImplementation::CountRows(PGconn* conn, const std::string& query, const std::string& value) const {
    const PgResult result = Execute(conn, query, {value});
    return HasStatus(result, PGRES_TUPLES_OK) ? PQntuples(result.get()) : 0;
}

int PluginImplementation::CreateDatabaseIfNotExists(const std::wstring& name) {
    const int rows =
        CountRows(maintenanceDatabase_, "SELECT * FROM \"pg_database\" WHERE \"datname\" = $1;", toAstr(name));
    if (rows < 0) return Result::Failure;
    return rows > 0 ? Result::Success : CreateDatabase(name);
}

int PluginImplementation::CreateDatabase(const std::wstring& name) {
    const std::string database = toAstr(name);
    return RunCreation(
        maintenanceDatabase_,
        [&](PGconn* conn) { return "CREATE DATABASE " + QuoteIdentifier(conn, database) + ";"; },
        L"Database created", L"Failed to create database");
}

int PluginImplementation::CreateSchemaIfNotExists(const std::wstring& database, const std::wstring& schema) {
    const PgConnection conn = Connect(toAstr(database));
    if (!conn) return Result::Failure;
    return CreateSchemaIfMissing(conn.get(), toAstr(schema));
}

int PluginImplementation::CreateSchemaIfMissing(PGconn* conn, const std::string& schema) const {
    return CountRows(conn, kSchemaExists, schema) > 0 ? Result::Success : CreateSchema(conn, schema);
}

int PluginImplementation::CreateSchema(const std::wstring& path) {
    const PathParts parts = SplitPath(path);
    const PgConnection conn = Connect(toAstr(parts.database));
    if (!conn) return Result::Failure;
    return CreateSchema(conn.get(), toAstr(parts.schema));
}

int PluginImplementation::CreateSchema(PGconn* conn, const std::string& schema) const {
    return RunCreation(conn, "CREATE SCHEMA " + QuoteIdentifier(conn, schema) + ";", L"Schema created",
                       L"Failed to create schema");
}

int PluginImplementation::RunCreation(const std::string& database,
                                      const std::function<std::string(PGconn*)>& statement, const wchar_t* created,
                                      const wchar_t* failed) {
    const PgConnection conn = Connect(database);
    if (!conn) return Result::Failure;
    return RunCreation(conn.get(), statement(conn.get()), created, failed);
}

int PluginImplementation::RunCreation(PGconn* conn, const std::string& statement, const wchar_t* created,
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

int PluginImplementation::DeleteFolder(const std::wstring& path) {
    const PgConnection conn = Connect(maintenanceDatabase_);
    if (!conn) return Result::NotFound;
    // The whole path names the database: only a top-level folder can go.
    const PgResult result = Execute(conn.get(), "DROP DATABASE " + QuoteIdentifier(conn.get(), toAstr(path)) + ";");
    if (HasStatus(result, PGRES_COMMAND_OK)) return Result::Success;
    LogConnectionError(conn.get());
    return Result::Failure;
}

int PluginImplementation::DeleteFile(const std::wstring& path) {
    const PathParts parts = SplitPath(path);
    const PgConnection conn = Connect(toAstr(parts.database));
    if (!conn) return Result::NotFound;
    const std::string drop = "DROP TABLE IF EXISTS " + QuoteIdentifier(conn.get(), toAstr(parts.schema)) + "." +
                             QuoteIdentifier(conn.get(), toAstr(parts.table));
    PgResult result = Execute(conn.get(), drop + ";");
    // Objects that depend on the table (views, other tables' foreign keys)
    // go with it, as deleting the table asks; the log names each of them.
    if (ResultState(result) == kDependentObjectsStillExist) {
        LogText(LogEvent::ActionRequired, L"Dropping the table '" + parts.schema + L"'.'" + parts.table +
                                              L"' in the database '" + parts.database +
                                              L"' also drops the objects that depend on it:");
        for (const auto& line : OxelLib::strings::Split(ResultDetail(result), "\n")) {
            if (!line.empty()) LogText(LogEvent::ActionRequired, toWstr(line));
        }
        result = Execute(conn.get(), drop + " CASCADE;");
    }
    if (HasStatus(result, PGRES_COMMAND_OK)) return Result::Success;
    LogWrite(LogEvent::ActionRequired, L"Can't drop table '%ls'.'%ls' in the database '%ls'", parts.schema.c_str(),
             parts.table.c_str(), parts.database.c_str());
    LogConnectionError(conn.get());
    return Result::NotFound;
}
