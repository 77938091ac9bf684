#pragma once
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PluginHarness.h"
#include "ThrowawayCluster.h"

namespace pgtest {

using Settings = std::vector<std::pair<std::wstring, std::wstring>>;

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
