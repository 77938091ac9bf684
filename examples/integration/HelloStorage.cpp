// The smallest plug-in: one read-only file, "hello.txt".
#include <cstring>
#include <memory>

#include "OxelLib/OpenedFiles.h"
#include "frame/EntryPoints.h"

namespace {

const std::string kGreeting = "hello from a plug-in\n";

class HelloInfo final : public IPluginInfo {
public:
    std::wstring GetPluginVersion() const override { return L"1.0"; }
    std::wstring GetPluginName() const override { return L"Hello"; }
    std::shared_ptr<PluginAuthParams> GetPluginAuthParams() const override { return nullptr; }
    int GetPluginFeatures() const override { return 0; }
    int GetFileSystemType() const override { return 3; }
    int GetCategory() const override { return 4; }
    bool IsSeekFileSupported() const override { return false; }
    bool IsMoveFileSupported() const override { return false; }
    bool IsConfigurable() const override { return false; }
};

struct Reading final : OpenedFile {
    Reading() : OpenedFile(FileAccessMode::Read) {}
    std::size_t offset = 0;
};

class HelloStorage final : public IBackupDataWrite {
public:
    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override {
        if (mode != FileAccessMode::Read) return Result::NotSupported;
        if (path != L"hello.txt") return Result::NotFound;
        handle = files_.add(new Reading);
        return Result::Success;
    }
    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override {
        const auto found = files_.Files.find(handle);
        if (found == files_.Files.end()) return Result::Failure;
        auto& file = static_cast<Reading&>(*found->second);
        size = static_cast<unsigned int>(std::min<std::size_t>(size, kGreeting.size() - file.offset));
        std::memcpy(buffer, kGreeting.data() + file.offset, size);
        file.offset += size;
        return size == 0 ? Result::EndOfData : Result::Success;
    }
    int CloseFile(const unsigned int& handle) override {
        return files_.Files.erase(handle) == 1 ? Result::Success : Result::Failure;
    }
    int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) override {
        if (path != L"hello.txt") return Result::NotFound;
        attributes.Size = kGreeting.size();
        attributes.Attributes = FileAttributeBits::Normal;
        attributes.ValidFields = ValidField::Size;
        return Result::Success;
    }
    int GetListing(const std::wstring&, std::list<CFileInfo>& entries) override {
        CFileAttributes attributes;
        GetElementAttributes(L"hello.txt", attributes);
        entries.emplace_back(L"hello.txt", attributes);
        return Result::Success;
    }
    int SeekFile(const unsigned int&, const unsigned long&) override { return Result::NotSupported; }
    void OnStop() override {}
    int WriteFile(const unsigned char*, unsigned int&, const unsigned int&) override { return Result::NotSupported; }
    int SetElementAttributes(const std::wstring&, const CFileAttributes&) override { return Result::NotSupported; }
    int CreateFolder(const std::wstring&) override { return Result::NotSupported; }
    int DeleteFolder(const std::wstring&) override { return Result::NotSupported; }
    int DeleteFile(const std::wstring&) override { return Result::NotSupported; }
    int MoveFile(const std::wstring&, const std::wstring&) override { return Result::NotSupported; }
    int BeginTransaction() override { return Result::Success; }
    int CommitTransaction() override { return Result::Success; }

private:
    AllOpenedFiles files_;
};

}  // namespace

// Declared through the entry points' types: a definition that strays from
// what hosts call does not compile.
extern "C" {
__attribute__((visibility("default"))) GetPluginInfoFunction GetPluginInfo;
__attribute__((visibility("default"))) GetBackupDataWriteFunction GetBackupDataWrite;
__attribute__((visibility("default"))) GetBackupDataReadFunction GetBackupDataRead;
}

IPluginInfo* GetPluginInfo() { return new HelloInfo; }
IBackupDataWrite* GetBackupDataWrite(ILog*, ILink*) { return new HelloStorage; }
IBackupDataRead* GetBackupDataRead(ILog*, ILink*) { return new HelloStorage; }
