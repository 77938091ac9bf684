#include "PgTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "OxelLib/Strings.h"

namespace pgtest {

const Format kPlain{"Plain", L"SQL", "plain"};
const Format kCustom{"Custom", L"CUSTOM", "custom"};

bool IsPlain(const Format& format) { return std::string(format.pgDump) == "plain"; }

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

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

std::wstring Wide(const std::string& text) { return OxelLib::strings::UTF8toWstr(text); }

std::string Narrow(const std::wstring& text) { return OxelLib::strings::WstrToUTF8(text); }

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

RestoreOutcome RestoreThroughPlugin(Connector& connector, const std::wstring& path, const std::string& bytes,
                                    unsigned int chunk) {
    RestoreOutcome outcome;
    unsigned int handle = 0;
    outcome.opened = connector->OpenFile(path, FileAccessMode::Write, handle);
    if (outcome.opened != Result::Success) return outcome;
    outcome.written = harness::WriteAll(*connector.storage, handle, bytes, chunk);
    try {
        outcome.closed = connector->CloseFile(handle);
    } catch (const std::exception& error) {
        outcome.thrown = error.what();
    }
    return outcome;
}

std::string Describe(const RestoreOutcome& outcome, const Connector& connector) {
    return "open " + std::to_string(outcome.opened) + ", write " + std::to_string(outcome.written) + ", close " +
           std::to_string(outcome.closed) + ", thrown '" + outcome.thrown + "'\n" + Narrow(connector.log.All());
}

std::string DumpOf(Connector& connector, const std::wstring& path) {
    std::string bytes;
    const int result = DumpThroughPlugin(connector, path, bytes);
    EXPECT_EQ(result, Result::EndOfData) << Narrow(connector.log.All());
    return result == Result::EndOfData ? bytes : std::string();
}

bool Exists(const std::string& database, const std::string& qualifiedName) {
    std::string literal;
    for (const char c : qualifiedName) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return Cluster().SqlValue(database, "SELECT to_regclass('" + literal + "') IS NOT NULL") == "t";
}

struct LockHolder::Session {
    PGconn* conn = nullptr;
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::thread watchdog;
};

LockHolder::LockHolder(const std::string& database, const std::string& qualifiedName, std::chrono::seconds deadline)
    : session_(std::make_unique<Session>()) {
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const std::string port = Cluster().Port();
    const char* values[] = {"127.0.0.1", port.c_str(), database.c_str(), ThrowawayCluster::User(),
                            Cluster().Password().c_str(), "disable", nullptr};
    session_->conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(session_->conn) != CONNECTION_OK) {
        const std::string error = PQerrorMessage(session_->conn);
        PQfinish(session_->conn);
        throw std::runtime_error(error);
    }
    PGresult* result = PQexec(session_->conn, ("BEGIN; LOCK TABLE " + qualifiedName + " IN ACCESS EXCLUSIVE MODE").c_str());
    const bool locked = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!locked) {
        const std::string error = PQerrorMessage(session_->conn);
        PQfinish(session_->conn);
        throw std::runtime_error(error);
    }
    Session* session = session_.get();
    session_->watchdog = std::thread([session, deadline] {
        std::unique_lock<std::mutex> lock(session->mutex);
        session->released.wait_for(lock, deadline, [session] { return session->done; });
        PQfinish(session->conn);  // ends the transaction and with it the lock
    });
}

LockHolder::~LockHolder() {
    {
        std::lock_guard<std::mutex> lock(session_->mutex);
        session_->done = true;
    }
    session_->released.notify_all();
    session_->watchdog.join();
}

bool WaitForExit(int pid, std::chrono::seconds limit) {
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd ready{fd, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&ready, 1, static_cast<int>(limit.count() * 1000))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return polled == 1;
}

std::vector<int> ChildrenOf(int pid, const std::string& name) {
    std::vector<int> children;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const int candidate = std::atoi(entry->d_name);
        if (candidate <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid && line.substr(open + 1, close - open - 1) == name) children.push_back(candidate);
    }
    if (proc != nullptr) ::closedir(proc);
    return children;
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
