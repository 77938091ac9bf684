#include "host/TreeTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/LocalFiles.h"

namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

int Report(const std::wstring& what, const std::wstring& path, int result) {
    Console::Error(L"[host] " + what + L" '" + path + L"' failed (result " + std::to_wstring(result) + L")");
    return Result::Failure;
}

struct LocalEntry {
    std::string name;
    bool folder;
};

// Entries of a local folder, sorted, following symbolic links as scp does.
bool ListLocal(const std::string& folder, std::vector<LocalEntry>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::stat((folder + "/" + name).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) entries.push_back({name, S_ISDIR(info.st_mode)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
}

struct Walk {
    IBackupDataWrite& storage;
    const TransferOptions& options;
    std::set<std::pair<dev_t, ino_t>> visited;  // a link cycle must not recurse forever
    int result = Result::Success;

    void Fail(int failure) {
        (void)failure;
        result = Result::Failure;
    }

    void Put(const std::string& local, const std::wstring& remote) {
        struct stat info {};
        if (::stat(local.c_str(), &info) != 0 || !visited.insert({info.st_dev, info.st_ino}).second) {
            Fail(Report(L"reading", UTF8toWstr(local), Result::Failure));
            return;
        }
        int code = storage.CreateFolder(remote);
        if (code != Result::Success) {
            Fail(Report(L"creating folder", remote, code));
            return;
        }
        std::vector<LocalEntry> entries;
        if (!ListLocal(local, entries)) {
            Fail(Report(L"listing", UTF8toWstr(local), Result::Failure));
            return;
        }
        for (const auto& entry : entries) {
            const std::string path = local + "/" + entry.name;
            const std::wstring target = JoinRemote(remote, UTF8toWstr(entry.name));
            if (entry.folder) {
                Put(path, target);
            } else if ((code = PutFile(storage, path, target, options)) != Result::Success) {
                Fail(Report(L"uploading", UTF8toWstr(path), code));
            }
        }
        CFileAttributes times;
        if (LocalFiles::ReadAttributes(local, times)) {
            times.ValidFields &= ValidField::CreationTime | ValidField::ModificationTime;
            if ((code = storage.SetElementAttributes(remote, times)) != Result::Success)
                Fail(Report(L"setting the times of", remote, code));
        }
    }

    void Get(const std::wstring& remote, const std::string& local, const CFileAttributes* folderTimes) {
        if (::mkdir(local.c_str(), 0777) != 0 && errno != EEXIST) {
            Fail(Report(L"creating folder", UTF8toWstr(local), Result::Failure));
            return;
        }
        std::list<CFileInfo> entries;
        int code = storage.GetListing(remote, entries);
        if (code != Result::Success) {
            Fail(Report(L"listing", remote, code));
            return;
        }
        for (const auto& entry : entries) {
            const std::string name = WstrToUTF8(entry.Name);
            if (!IsSafeLocalName(name)) {
                Console::Error(L"[host] skipping the entry '" + entry.Name + L"' of '" + remote +
                               L"': not a usable file name");
                Fail(Result::Failure);
                continue;
            }
            const std::wstring source = JoinRemote(remote, entry.Name);
            const std::string target = local + "/" + name;
            if (entry.Attributes.IsDirectory()) {
                Get(source, target, &entry.Attributes);
            } else if ((code = GetFile(storage, source, target, options)) != Result::Success) {
                Fail(Report(L"downloading", source, code));
            }
        }
        // After the children: writing them changed the folder's own time.
        if (folderTimes != nullptr) LocalFiles::ApplyTimes(local, *folderTimes);
    }
};

}  // namespace

std::wstring JoinRemote(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    if (folder.back() == L'/' || folder.back() == L'\\') return folder + name;
    return folder + L"/" + name;
}

bool IsSafeLocalName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int PutTree(IBackupDataWrite& storage, const std::string& localFolder, const std::wstring& remoteFolder,
            const TransferOptions& options) {
    Walk walk{storage, options, {}, Result::Success};
    walk.Put(localFolder, remoteFolder);
    return walk.result;
}

int GetTree(IBackupDataWrite& storage, const std::wstring& remoteFolder, const std::string& localFolder,
            const TransferOptions& options) {
    // One transaction around the whole tree: a plug-in that can (PostgreSQL)
    // then reads every file of it from one consistent state.
    const int begun = storage.BeginTransaction();
    if (begun != Result::Success) return Report(L"starting a transaction for", remoteFolder, begun);
    Walk walk{storage, options, {}, Result::Success};
    walk.Get(remoteFolder, localFolder, nullptr);
    const int committed = storage.CommitTransaction();
    if (committed != Result::Success) walk.Fail(Report(L"ending the transaction of", remoteFolder, committed));
    return walk.result;
}
