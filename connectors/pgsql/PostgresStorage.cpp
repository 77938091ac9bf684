#include "ConnectionString.h"
#include "OxelLib/Strings.h"
#include "PathParts.h"
#include "PostgresStorage.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PostgresStorage(log, link); }

PostgresStorage::PostgresStorage(ILog* log, ILink* link) : PluginBase(log), link_(link) {
    ReloadSettings();
    maintenanceDatabase_ = "postgres";
}

PostgresStorage::~PostgresStorage() = default;

void PostgresStorage::ReloadSettings() {
    for (const auto& warning : ::ReloadSettings(link_, settings_)) LogText(LogEvent::ActionRequired, warning);
}

std::string PostgresStorage::GetConnectionString(const std::string& database, bool masked) const {
    return BuildConnectionString(settings_, database, masked ? Secrets::Mask : Secrets::Include);
}

std::string PostgresStorage::GetConnectionString(const std::wstring& database, bool masked) const {
    return GetConnectionString(OxelLib::strings::WstrToUTF8(database), masked);
}

void PostgresStorage::LogConnectionError(PGconn* conn) const {
    for (const auto& line : ErrorLines(conn)) LogText(LogEvent::Error, OxelLib::strings::UTF8toWstr(line));
}

PgConnection PostgresStorage::Connect(const std::string& database) const {
    PgConnection conn(PQconnectdb(GetConnectionString(database, false).c_str()));
    if (conn == nullptr) {
        LogText(LogEvent::Error, L"Out of memory while connecting to the server");
        return conn;
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        LogConnectionError(conn.get());
        conn.reset();
    }
    return conn;
}

int PostgresStorage::GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) {
    const PathParts parts = SplitPath(path);
    attributes.Size = 9999;
    attributes.Attributes = parts.table.empty() ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    attributes.ValidFields = 0;
    return Result::Success;
}

int PostgresStorage::SetElementAttributes(const std::wstring&, const CFileAttributes&) { return Result::Success; }

int PostgresStorage::SeekFile(const unsigned int&, const unsigned long&) { return Result::NotSupported; }

int PostgresStorage::MoveFile(const std::wstring&, const std::wstring&) { return Result::NotSupported; }
