#include "ConnectionString.h"
#include "OxelLib/Strings.h"
#include "PathParts.h"
#include "PluginImplementation.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

PluginImplementation::PluginImplementation(ILog* log, ILink* link) : PluginBase(log), link_(link) {
    ReloadSettings();
    maintenanceDatabase_ = "postgres";
}

PluginImplementation::~PluginImplementation() = default;

void PluginImplementation::ReloadSettings() {
    for (const auto& warning : ::ReloadSettings(link_, settings_)) LogText(LogEvent::ActionRequired, warning);
}

std::string PluginImplementation::GetConnectionString(const std::string& database, bool masked) const {
    return BuildConnectionString(settings_, database, masked ? Secrets::Mask : Secrets::Include);
}

std::string PluginImplementation::GetConnectionString(const std::wstring& database, bool masked) const {
    return GetConnectionString(OxelLib::strings::WstrToUTF8(database), masked);
}

void PluginImplementation::LogConnectionError(PGconn* conn) const {
    for (const auto& line : ErrorLines(conn)) LogText(LogEvent::Error, OxelLib::strings::UTF8toWstr(line));
}

PgConnection PluginImplementation::Connect(const std::string& database) const {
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

int PluginImplementation::GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) {
    const PathParts parts = SplitPath(path);
    attributes.Size = 9999;
    attributes.Attributes = parts.table.empty() ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    attributes.ValidFields = 0;
    return Result::Success;
}

int PluginImplementation::SetElementAttributes(const std::wstring&, const CFileAttributes&) { return Result::Success; }

int PluginImplementation::SeekFile(const unsigned int&, const unsigned long&) { return Result::NotSupported; }

int PluginImplementation::MoveFile(const std::wstring&, const std::wstring&) { return Result::NotSupported; }
