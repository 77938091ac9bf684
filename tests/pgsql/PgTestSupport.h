#pragma once
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PluginHarness.h"
#include "ThrowawayCluster.h"

namespace pgtest {

using Settings = std::vector<std::pair<std::wstring, std::wstring>>;

// A "BackupFormat" value of the link and pg_dump's name for that format.
struct Format {
    const char* name;
    const wchar_t* setting;
    const char* pgDump;
};
extern const Format kPlain;
extern const Format kCustom;
bool IsPlain(const Format& format);
void PrintTo(const Format& format, std::ostream* out);

// The connector as the host loads it, with a recording log and a link that
// reaches the throwaway cluster as its superuser; `overrides` replace or add
// link values (an empty value is stored as empty).
struct Connector {
    explicit Connector(const Settings& overrides = {}, bool clusterDefaults = true);
    Connector(std::initializer_list<std::pair<std::wstring, std::wstring>> overrides)
        : Connector(Settings(overrides)) {}
    IBackupDataWrite* operator->() { return storage.get(); }

    harness::RecordingLog log;
    harness::MapLink link;
    harness::StoragePtr storage;
};

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// A database of its own for one test, created empty.
std::string FreshDatabase(const std::string& prefix);

// `rows` rows of awkward text: quotes, backslashes, tabs, line breaks, UTF-8.
void CreateSampleTable(const std::string& database, const std::string& qualifiedName, int rows);

// md5 of every row in a fixed order: equal checksums mean equal contents.
std::string TableChecksum(const std::string& database, const std::string& qualifiedName);

// pg_dump run directly for the same table and format.
std::string DirectDump(const std::string& database, const std::string& tablePattern, const std::string& format);

using ::WithoutRestrictKey;

// A custom archive rendered as plain SQL by pg_restore (archives carry their
// creation time, the SQL they hold does not).
std::string ArchiveAsSql(const std::string& archive);

// Opens `path` for reading and reads it to the end in `chunk` reads.
int DumpThroughPlugin(Connector& connector, const std::wstring& path, std::string& bytes, unsigned int chunk = 65536);

// What a restore through the plug-in came to.
struct RestoreOutcome {
    int opened = -1;
    int written = -1;    // the first failing WriteFile result, or 0
    int closed = -1;     // CloseFile's result; -1 when it threw
    std::string thrown;  // what CloseFile threw
    bool Succeeded() const { return opened == 0 && written == 0 && closed == 0; }
};

// Opens `path` for writing, writes `bytes` in pieces of `chunk` and closes,
// as plugin-host does except that CloseFile comes even after a failed write.
RestoreOutcome RestoreThroughPlugin(Connector& connector, const std::wstring& path, const std::string& bytes,
                                    unsigned int chunk = 65536);

// The outcome and the connector's log, for a failure message.
std::string Describe(const RestoreOutcome& outcome, const Connector& connector);

// A dump made through the plug-in; an empty text (and a test failure) when
// the dump failed.
std::string DumpOf(Connector& connector, const std::wstring& path);

// Whether a relation of that name exists (to_regclass of the text).
bool Exists(const std::string& database, const std::string& qualifiedName);

// Holds an ACCESS EXCLUSIVE lock on a table in a session of its own until it
// is destroyed, or at the latest after `deadline`, so that a test of a lock
// wait that is not bounded ends instead of hanging.
class LockHolder {
public:
    LockHolder(const std::string& database, const std::string& qualifiedName,
               std::chrono::seconds deadline = std::chrono::seconds(60));
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    struct Session;
    std::unique_ptr<Session> session_;
};

// Waits up to `limit` for a process that is not our child to end; true when
// it has ended (or never existed).
bool WaitForExit(int pid, std::chrono::seconds limit);

// Processes whose parent is `pid` and whose command name is `name`.
std::vector<int> ChildrenOf(int pid, const std::string& name);

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

}  // namespace pgtest
