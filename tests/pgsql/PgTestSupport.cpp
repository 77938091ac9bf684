#include "PgTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "OxelLib/Strings.h"

namespace pgtest {

Connector::Connector(const Settings& overrides, bool clusterDefaults) {
    if (clusterDefaults) {
        link.Set(L"LinkModifTime", L"1");
        link.Set(L"Host", L"127.0.0.1");
        link.Set(L"Port", Wide(Cluster().Port()));
        link.Set(L"User", Wide(ThrowawayCluster::User()));
        link.Set(L"Password", Wide(Cluster().Password()));
    }
    for (const auto& setting : overrides) link.Set(setting.first, setting.second);
    storage = harness::MakeStorage("pgsql_connector", &log, &link);
}

std::wstring Wide(const std::string& text) { return OxelLib::strings::toWstr(text); }

std::string Narrow(const std::wstring& text) { return OxelLib::strings::toAstr(text); }

std::string FreshDatabase(const std::string& prefix) {
    static std::atomic<int> counter{0};
    const std::string name = prefix + "_" + std::to_string(++counter);
    Cluster().Sql("postgres", "DROP DATABASE IF EXISTS \"" + name + "\"");
    Cluster().Sql("postgres", "CREATE DATABASE \"" + name + "\"");
    return name;
}

void CreateSampleTable(const std::string& database, const std::string& qualifiedName, int rows) {
    Cluster().Sql(database, "CREATE TABLE " + qualifiedName +
                                " (id integer PRIMARY KEY, item text NOT NULL, amount numeric(12,2), note text)");
    Cluster().Sql(database, "INSERT INTO " + qualifiedName +
                                " SELECT g, 'item '' \\ ' || g || E'\\t\\n' || chr(233) || chr(8364),"
                                " (g * 7 % 1000) / 4.0, CASE WHEN g % 5 = 0 THEN NULL ELSE md5(g::text) END"
                                " FROM generate_series(1, " +
                                std::to_string(rows) + ") AS g");
}

std::string TableChecksum(const std::string& database, const std::string& qualifiedName) {
    return Cluster().SqlValue(database, "SELECT count(*) || ':' || coalesce(md5(string_agg(t::text, '|' ORDER BY "
                                        "t::text)), '') FROM " +
                                            qualifiedName + " AS t");
}

std::string DirectDump(const std::string& database, const std::string& tablePattern, const std::string& format) {
    return Cluster().Dump(database, tablePattern, format);
}

std::string ArchiveAsSql(const std::string& archive) {
    const std::string path = Cluster().Folder() + "/archive-" + std::to_string(::getpid()) + ".dump";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << archive;
    const std::string sql = RunProgram({"pg_restore", "-f", "-", path});
    ::unlink(path.c_str());
    return sql;
}

int DumpThroughPlugin(Connector& connector, const std::wstring& path, std::string& bytes, unsigned int chunk) {
    unsigned int handle = 0;
    const int opened = connector->OpenFile(path, FileAccessMode::Read, handle);
    if (opened != Result::Success) return opened;
    const int result = harness::ReadAll(*connector.storage, handle, bytes, chunk);
    connector->CloseFile(handle);
    return result;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace pgtest
