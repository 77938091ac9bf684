// Drives pgsql_connector.so as the host does (dlopen, 64 KiB reads and
// writes) for one table, and prints the bytes moved and the seconds taken.
//   pgsql_bench_driver PLUGIN dump DB/SCHEMA/TABLE
//   pgsql_bench_driver PLUGIN snapshot DB/SCHEMA/TABLE   (the dump inside
//       BeginTransaction/CommitTransaction: with an exported snapshot)
//   pgsql_bench_driver PLUGIN restore DB/SCHEMA/TABLE FILE
// Link settings come from PGB_HOST, PGB_PORT, PGB_USER, PGB_PASSWORD,
// PGB_FORMAT (SQL or CUSTOM).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frame/PluginLibrary.h"

namespace {

class ErrorLog final : public ILog {
public:
    void Write(LogEvent::ID severity, const wchar_t* text) override {
        if (severity != LogEvent::Information) std::fwprintf(stderr, L"%ls\n", text);
    }
};

class EnvLink final : public ILink {
public:
    EnvLink() {
        values_[L"LinkModifTime"] = L"1";
        Take(L"Host", "PGB_HOST");
        Take(L"Port", "PGB_PORT");
        Take(L"User", "PGB_USER");
        Take(L"Password", "PGB_PASSWORD");
        Take(L"BackupFormat", "PGB_FORMAT");
    }
    bool GetValue(const wchar_t* key, std::wstring& value) override {
        const auto found = values_.find(key);
        if (found == values_.end()) return false;
        value = found->second;
        return true;
    }
    void SetValue(const wchar_t* key, const std::wstring& value) override { values_[key] = value; }

private:
    void Take(const wchar_t* key, const char* variable) {
        const char* value = std::getenv(variable);
        if (value != nullptr) values_[key] = std::wstring(value, value + std::char_traits<char>::length(value));
    }
    std::map<std::wstring, std::wstring> values_;
};

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::string(argv[2]) == "restore" && argc < 5)) {
        std::fprintf(stderr, "usage: %s PLUGIN dump|restore DB/SCHEMA/TABLE [FILE]\n", argv[0]);
        return 2;
    }
    OxelPlugins::EntryPoints plugin;
    std::string error;
    if (!OxelPlugins::LoadPlugin(argv[1], plugin, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto make = plugin.getBackupDataWrite;
    ErrorLog log;
    EnvLink link;
    IBackupDataWrite* storage = make(&log, &link);
    const bool snapshot = std::string(argv[2]) == "snapshot";
    const bool dump = snapshot || std::string(argv[2]) == "dump";
    const unsigned int chunk = 65536;
    std::vector<unsigned char> buffer(chunk);
    unsigned long long bytes = 0;
    int result = 0;
    unsigned int handle = 0;
    const auto start = std::chrono::steady_clock::now();
    if (dump) {
        if (snapshot) storage->BeginTransaction();
        result = storage->OpenFile(Wide(argv[3]), FileAccessMode::Read, handle);
        while (result == 0) {
            unsigned int size = chunk;
            result = storage->ReadFile(buffer.data(), size, handle);
            bytes += result == 0 ? size : 0;
        }
        if (result == 5) result = 0;
        storage->CloseFile(handle);
        if (snapshot) storage->CommitTransaction();
    } else {
        FILE* input = std::fopen(argv[4], "rb");
        result = input == nullptr ? 1 : storage->OpenFile(Wide(argv[3]), FileAccessMode::Write, handle);
        std::size_t got = 0;
        while (result == 0 && (got = std::fread(buffer.data(), 1, chunk, input)) > 0) {
            unsigned int size = static_cast<unsigned int>(got);
            result = storage->WriteFile(buffer.data(), size, handle);
            bytes += size;
        }
        if (input != nullptr) std::fclose(input);
        try {
            if (result == 0) result = storage->CloseFile(handle);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "restore failed: %s\n", error.what());
            result = 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    storage->Destroy();
    // The plug-in's log echo makes standard output a wide stream.
    std::wprintf(L"RESULT %d %llu %.3f\n", result, bytes, seconds);
    return result == 0 ? 0 : 1;
}
