#pragma once
// What a test needs to act as the host application: load a built plug-in
// with dlopen, give it a log and a link, and destroy what it hands out.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DeliverableFacts.h"
#include "frame/HostInterfaces.h"
#include "frame/PluginInfo.h"
#include "frame/StorageInterface.h"
#include "host/PluginLoader.h"

namespace harness {

// Every deliverable, by file name without ".so" (DeliverableFacts.h).
const std::vector<std::string>& AllDeliverables();
const std::vector<std::string>& CloudDeliverables();

// The plug-in as built in this tree (loaded once per process and kept).
const LoadedPlugin& Plugin(const std::string& deliverable);

struct LogLine {
    LogEvent::ID severity;
    std::wstring text;
};

// Records every line; REST worker threads write too, hence the lock.
class RecordingLog final : public ILog {
public:
    void Write(LogEvent::ID severity, const wchar_t* text) override;
    std::vector<LogLine> Lines() const;
    bool Contains(const std::wstring& fragment) const;
    std::wstring All() const;  // every line, one per row, for failure output
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Link settings in memory; remembers every SetValue in order.
class MapLink final : public ILink {
public:
    MapLink() = default;
    MapLink(std::initializer_list<std::pair<const std::wstring, std::wstring>> values) : values_(values) {}
    bool GetValue(const wchar_t* key, std::wstring& value) override;
    void SetValue(const wchar_t* key, const std::wstring& value) override;

    void Set(const std::wstring& key, const std::wstring& value);
    std::wstring Get(const std::wstring& key) const;
    std::vector<std::pair<std::wstring, std::wstring>> Writes() const;
    std::vector<std::wstring> Reads() const;

private:
    mutable std::mutex mutex_;
    std::map<std::wstring, std::wstring> values_;
    std::vector<std::pair<std::wstring, std::wstring>> writes_;
    std::vector<std::wstring> reads_;
};

struct StorageDeleter {
    void operator()(IBackupDataWrite* storage) const {
        if (storage != nullptr) storage->Destroy();
    }
};
using StoragePtr = std::unique_ptr<IBackupDataWrite, StorageDeleter>;

// GetBackupDataWrite of the deliverable; exceptions pass through.
StoragePtr MakeStorage(const std::string& deliverable, ILog* log, ILink* link);

// Reads an open handle to the end in `chunk`-sized reads; returns the last
// result code (5 on a complete read) and the bytes.
int ReadAll(IBackupDataWrite& storage, unsigned int handle, std::string& bytes, unsigned int chunk = 65536);
// Writes all bytes in `chunk`-sized writes; returns the first failing code or 0.
int WriteAll(IBackupDataWrite& storage, unsigned int handle, const std::string& bytes, unsigned int chunk = 65536);
// A whole file through the interface: open, every write or read, close.
// Upload: the first code that is not 0, or the close's. Download: the last
// read's code (5 on a complete read), or the open's when it fails.
int Upload(IBackupDataWrite& storage, const std::wstring& path, const std::string& bytes, unsigned int chunk = 65536);
int Download(IBackupDataWrite& storage, const std::wstring& path, std::string& bytes, unsigned int chunk = 65536);

// Whole local files, for comparing what a transfer left behind. Writing
// creates the parent folders.
std::string ReadLocalFile(const std::string& path);
void WriteLocalFile(const std::string& path, const std::string& bytes);
// Names in a local folder (a staging folder that should be empty, say).
std::vector<std::string> FolderEntries(const std::string& folder);

// Deterministic bytes for round trips.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// The names of a listing's entries, in the order given.
inline std::vector<std::wstring> EntryNames(const std::list<CFileInfo>& entries) {
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.Name);
    return names;
}

}  // namespace harness
