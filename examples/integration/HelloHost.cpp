// The smallest host: loads the plug-in named on the command line, shows its
// name and root listing, and reads the first file it lists.
#include <cstdio>
#include <string>

#include "OxelLib/Strings.h"
#include "frame/PluginLibrary.h"

namespace {

class PrintLog final : public ILog {
public:
    void Write(LogEvent::ID, const wchar_t* text) override {
        std::fprintf(stderr, "log: %s\n", OxelLib::strings::WstrToUTF8(text).c_str());
    }
};

class NoSettings final : public ILink {
public:
    bool GetValue(const wchar_t*, std::wstring&) override { return false; }
    void SetValue(const wchar_t*, const std::wstring&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hello-host PLUGIN.so (installed plug-ins: %s)\n", OXEL_PLUGIN_DIR);
        return 2;
    }
    OxelPlugins::EntryPoints plugin;
    std::string error;
    if (!OxelPlugins::LoadPlugin(argv[1], plugin, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    IPluginInfo* info = plugin.getPluginInfo();
    std::printf("plug-in: %s\n", OxelLib::strings::WstrToUTF8(info->GetPluginName()).c_str());
    info->Destroy();

    PrintLog log;
    NoSettings link;
    IBackupDataWrite* storage = plugin.getBackupDataWrite(&log, &link);
    std::list<CFileInfo> entries;
    int result = storage->GetListing(L"", entries);
    for (const auto& entry : entries)
        std::printf("%s %llu\n", OxelLib::strings::WstrToUTF8(entry.Name).c_str(),
                    static_cast<unsigned long long>(entry.Attributes.Size));
    if (result == Result::Success && !entries.empty()) {
        unsigned int handle = 0;
        result = storage->OpenFile(entries.front().Name, FileAccessMode::Read, handle);
        unsigned char buffer[4096];
        while (result == Result::Success) {
            unsigned int size = sizeof buffer;
            result = storage->ReadFile(buffer, size, handle);
            if (result == Result::Success) std::fwrite(buffer, 1, size, stdout);
        }
        storage->CloseFile(handle);
        if (result == Result::EndOfData) result = Result::Success;
    }
    storage->Destroy();
    return result;
}
