// A plug-in for benchmarks of the host's tree commands: it answers a tree it
// computes from the link settings (TreeShape.h) and holds nothing per entry,
// so that a tree of a million files costs the plug-in no memory and next to
// no time, and what is measured is the host. Reading gives the computed
// bytes. Writing is a sink: files of any path are accepted, their bytes
// counted and dropped, folders "created", attributes "set" and deletions
// "done" without any change to the tree; so put -r of a million files runs,
// and the tree that check and get -r see stays the generated one.
#include <algorithm>
#include <cinttypes>
#include <memory>
#include <stdexcept>

#include "OxelLib/Strings.h"
#include "TreeShape.h"
#include "frame/CloudDescription.h"
#include "frame/Exports.h"
#include "frame/LinkSettings.h"
#include "frame/OpenFileTable.h"
#include "frame/PluginBase.h"
#include "frame/PluginInfo.h"

// Described as a cloud destination: plugin-host gives only those several
// storage objects at once (--transfers), and the tree is measured as the
// cloud plug-ins are used.
const PluginDescription& DescribePlugin() {
    static const PluginDescription description{L"Generated tree", kCloudFileSystemType, kCloudCategory, nullptr};
    return description;
}

namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

struct OpenRead final : OpenedFile {
    OpenRead() : OpenedFile(FileAccessMode::Read) {}
    std::uint64_t offset = 0;
};

struct OpenWrite final : OpenedFile {
    OpenWrite() : OpenedFile(FileAccessMode::Write) {}
    std::uint64_t bytes = 0;
};

class GeneratedTreeStorage final : public IBackupDataWrite, private PluginBase {
public:
    GeneratedTreeStorage(ILog* log, ILink* link)
        : PluginBase(log), shape_(ShapeFromSettings([link](const char* key) { return GetValueFromLink(link, key); })) {}

    // What was written, in one line per storage object: the only trace a
    // sink leaves, and the check that every byte the host sent arrived.
    ~GeneratedTreeStorage() override {
        if (filesWritten_ > 0)
            LogWriteSystem(LogEvent::Information, 0, L"Generated tree: %" PRIu64 L" files written, %" PRIu64 L" bytes, dropped",
                           filesWritten_, bytesWritten_);
    }

    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override {
        handle = 0;
        if (mode == FileAccessMode::Write) {
            handle = files_.Add(std::make_unique<OpenWrite>());
            return Result::Success;
        }
        if (mode != FileAccessMode::Read) return Result::NotSupported;
        const TreePlace place = Locate(shape_, WstrToUTF8(path));
        if (place.kind == TreePlace::Kind::None) return Result::NotFound;
        if (place.kind != TreePlace::Kind::File) return Fail(L"'" + path + L"' is a folder");
        handle = files_.Add(std::make_unique<OpenRead>());
        return Result::Success;
    }

    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override {
        const auto record = files_.Find(handle, FileAccessMode::Read);
        if (!record) {
            size = 0;
            return Fail(L"read of a handle not open for reading");
        }
        auto& file = static_cast<OpenRead&>(*record);
        const std::uint64_t left = shape_.fileSize - file.offset;
        size = static_cast<unsigned int>(std::min<std::uint64_t>(size, left));
        if (size == 0) return Result::EndOfData;
        FileBytes(file.offset, buffer, size);
        file.offset += size;
        return Result::Success;
    }

    int WriteFile(const unsigned char*, unsigned int& size, const unsigned int& handle) override {
        const auto record = files_.Find(handle, FileAccessMode::Write);
        if (!record) return Fail(L"write to a handle not open for writing");
        static_cast<OpenWrite&>(*record).bytes += size;
        return Result::Success;
    }

    int CloseFile(const unsigned int& handle) override {
        const auto record = files_.Take(handle);
        if (!record) return Fail(L"close of a handle that is not open");
        if (record->GetMode() == FileAccessMode::Write) {
            ++filesWritten_;
            bytesWritten_ += static_cast<OpenWrite&>(*record).bytes;
        }
        return Result::Success;
    }

    int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) override {
        const TreePlace place = Locate(shape_, WstrToUTF8(path));
        if (place.kind == TreePlace::Kind::None) return Result::NotFound;
        attributes = Attributes(place.kind == TreePlace::Kind::File);
        return Result::Success;
    }

    int GetListing(const std::wstring& path, std::list<CFileInfo>& entries) override {
        const TreePlace place = Locate(shape_, WstrToUTF8(path));
        switch (place.kind) {
            case TreePlace::Kind::None: return Result::NotFound;
            case TreePlace::Kind::File: return Fail(L"'" + path + L"' is a file, not a folder");
            case TreePlace::Kind::Root: entries.emplace_back(UTF8toWstr(kTreeTop), Attributes(false)); break;
            case TreePlace::Kind::Top:
                for (std::uint64_t i = 0; i < shape_.folders; ++i)
                    entries.emplace_back(UTF8toWstr(shape_.FolderName(i)), Attributes(false));
                break;
            case TreePlace::Kind::Folder:
                for (std::uint64_t i = 0; i < shape_.files; ++i)
                    entries.emplace_back(UTF8toWstr(shape_.FileName(i)), Attributes(true));
                break;
        }
        return Result::Success;
    }

    int SetElementAttributes(const std::wstring&, const CFileAttributes&) override { return Result::Success; }
    int CreateFolder(const std::wstring&) override { return Result::Success; }
    int DeleteFolder(const std::wstring&) override { return Result::Success; }
    int DeleteFile(const std::wstring&) override { return Result::Success; }
    int SeekFile(const unsigned int&, const unsigned long&) override { return Result::NotSupported; }
    int MoveFile(const std::wstring&, const std::wstring&) override { return Result::NotSupported; }
    int BeginTransaction() override { return Result::Success; }
    int CommitTransaction() override { return Result::Success; }
    void OnStop() override {}

private:
    CFileAttributes Attributes(bool file) const {
        CFileAttributes attributes;
        attributes.Attributes = file ? FileAttributeBits::Normal : FileAttributeBits::Directory;
        attributes.Size = file ? shape_.fileSize : 0;
        attributes.CreationTime = attributes.ModificationTime = shape_.time;
        attributes.ValidFields = ValidField::CreationTime | ValidField::ModificationTime | ValidField::Size;
        return attributes;
    }

    int Fail(const std::wstring& text) const {
        LogText(LogEvent::Error, L"Generated tree: " + text);
        return Result::Failure;
    }

    const TreeShape shape_;
    OpenFileTable files_;
    std::uint64_t filesWritten_ = 0;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new GeneratedTreeStorage(log, link); }
