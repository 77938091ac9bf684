#include "host/TreeTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Interruption.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/Progress.h"
#include "host/TreeWalk.h"

namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

int Report(const std::wstring& what, const std::wstring& path, int result) {
    Console::Error(L"[host] " + what + L" '" + path + L"' failed (result " + std::to_wstring(result) + L")");
    return Result::Failure;
}

struct Walk {
    IBackupDataWrite& storage;
    const TransferOptions& options;
    TreeSummary& summary;
    std::set<std::pair<dev_t, ino_t>> visited;  // a link cycle must not recurse forever
    int result = Result::Success;

    void Fail(int) {
        result = Result::Failure;
        ++summary.failed;
    }

    // Left out on purpose, said by name and counted apart from failures.
    void Skip(const std::string& path, const std::string& why) {
        Console::Error(L"[host] skipped '" + Names::Display(path) + L"': " + UTF8toWstr(why));
        ++summary.skipped;
    }

    // One file's outcome: counted, and shown on the terminal as scp does.
    void Count(const wchar_t* verb, const std::wstring& name, const FileOutcome& outcome,
               std::chrono::steady_clock::time_point began) {
        if (outcome.result != Result::Success) return;
        if (outcome.unchanged) {
            ++summary.unchanged;
        } else {
            ++summary.files;
            summary.bytes += outcome.bytes;
        }
        if (!options.progress) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::wstring line = std::wstring(outcome.unchanged ? L"unchanged" : verb) + L"  " + name;
        if (!outcome.unchanged) {
            line += L"  " + HumanSize(static_cast<double>(outcome.bytes));
            if (seconds > 0) line += L"  " + HumanSize(static_cast<double>(outcome.bytes) / seconds) + L"/s";
        }
        Console::Error(line);
    }

    // What the remote folder holds, by name, for --update.
    std::map<std::wstring, CFileAttributes> RemoteEntries(const std::wstring& remote) {
        std::map<std::wstring, CFileAttributes> byName;
        std::list<CFileInfo> entries;
        if (storage.GetListing(remote, entries) == Result::Success)
            for (const auto& entry : entries) byName[entry.Name] = entry.Attributes;
        return byName;
    }

    void Put(const std::string& local, const std::wstring& remote) {
        struct stat info {};
        if (::stat(local.c_str(), &info) != 0) {
            Fail(Report(L"reading", Names::Display(local), Result::Failure));
            return;
        }
        if (!visited.insert({info.st_dev, info.st_ino}).second) {
            Skip(local, "a symbolic link to a folder that is being sent already (a loop)");
            return;
        }
        int code = storage.CreateFolder(remote);
        if (code != Result::Success) {
            Fail(Report(L"creating folder", remote, code));
            return;
        }
        std::vector<LocalEntry> entries;
        if (!ListLocal(local, entries)) {
            Fail(Report(L"listing", Names::Display(local), Result::Failure));
            return;
        }
        std::map<std::wstring, CFileAttributes> present;
        if (options.update) present = RemoteEntries(remote);
        for (const auto& entry : entries) {
            if (Interruption::Requested()) return;
            const std::string path = local + "/" + entry.name;
            if (!entry.skipped.empty()) {
                Skip(path, entry.skipped);
                continue;
            }
            const std::wstring unfit = Names::WhyNotUploadable(entry.name);
            if (!unfit.empty()) {
                Console::Error(L"[host] skipping '" + Names::Display(path) + L"': " + unfit);
                Fail(Result::Failure);
                continue;
            }
            const std::wstring target = JoinRemote(remote, UTF8toWstr(entry.name));
            if (entry.folder) {
                Put(path, target);
                continue;
            }
            RemoteElement known;
            if (options.update) {
                const auto found = present.find(UTF8toWstr(entry.name));
                known = found == present.end() ? RemoteElement{RemoteElement::State::Missing, {}}
                                               : RemoteElement::Of(found->second);
            }
            const auto began = std::chrono::steady_clock::now();
            const FileOutcome outcome = PutFile(storage, path, target, options, known);
            if (outcome.result != Result::Success) Fail(Report(L"uploading", Names::Display(path), outcome.result));
            Count(L"sent", target, outcome, began);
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
            Fail(Report(L"creating folder", Names::Display(local), Result::Failure));
            return;
        }
        std::list<CFileInfo> entries;
        int code = storage.GetListing(remote, entries);
        if (code != Result::Success) {
            Fail(Report(L"listing", remote, code));
            return;
        }
        // A name that holds a separator, or that an entry before it holds,
        // would lead to another item than this one: such an entry cannot be
        // read by its name, and is named and counted instead.
        std::set<std::wstring> seen;
        for (const auto& entry : entries) {
            if (Interruption::Requested()) return;
            const std::string name = WstrToUTF8(entry.Name);
            if (entry.Name.find_first_of(L"/\\") != std::wstring::npos) {
                Console::Error(L"[host] skipping the entry '" + entry.Name + L"' of '" + remote +
                               L"': its name holds a path separator, so it cannot be read by its name");
                Fail(Result::Failure);
                continue;
            }
            if (!seen.insert(entry.Name).second) {
                Console::Error(L"[host] skipping the entry '" + entry.Name + L"' of '" + remote +
                               L"': an entry of the same name came before it, and its name leads to that one");
                Fail(Result::Failure);
                continue;
            }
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
                continue;
            }
            const auto began = std::chrono::steady_clock::now();
            const FileOutcome outcome = GetFile(storage, source, target, options, RemoteElement::Of(entry.Attributes));
            if (outcome.result != Result::Success) Fail(Report(L"downloading", source, outcome.result));
            Count(L"received", source, outcome, began);
        }
        // After the children: writing them changed the folder's own time.
        if (folderTimes != nullptr) LocalFiles::ApplyTimes(local, *folderTimes);
    }
};

TransferOptions WithFileLines(TransferOptions options) {
    options.fileLines = true;
    return options;
}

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
            const TransferOptions& options, TreeSummary& summary) {
    const TransferOptions perFile = WithFileLines(options);
    Walk walk{storage, perFile, summary, {}, Result::Success};
    // One transaction around the whole tree: a plug-in that can (PostgreSQL)
    // then restores the tables together, so that tables that reference each
    // other can be restored in any order.
    const int begun = storage.BeginTransaction();
    if (begun != Result::Success) {
        walk.Fail(Report(L"starting a transaction for", remoteFolder, begun));
        return walk.result;
    }
    walk.Put(localFolder, remoteFolder);
    // An interrupted tree is not committed: what it wrote is undone.
    if (Interruption::Requested()) return walk.result;
    const int committed = storage.CommitTransaction();
    if (committed != Result::Success) walk.Fail(Report(L"ending the transaction of", remoteFolder, committed));
    if (walk.result == Result::Success && summary.skipped > 0) return kTreeSkippedEntries;
    return walk.result;
}

int GetTree(IBackupDataWrite& storage, const std::wstring& remoteFolder, const std::string& localFolder,
            const TransferOptions& options, TreeSummary& summary) {
    const TransferOptions perFile = WithFileLines(options);
    Walk walk{storage, perFile, summary, {}, Result::Success};
    // One transaction around the whole tree: a plug-in that can (PostgreSQL)
    // then reads every file of it from one consistent state.
    const int begun = storage.BeginTransaction();
    if (begun != Result::Success) {
        walk.Fail(Report(L"starting a transaction for", remoteFolder, begun));
        return walk.result;
    }
    walk.Get(remoteFolder, localFolder, nullptr);
    const int committed = storage.CommitTransaction();
    if (committed != Result::Success) walk.Fail(Report(L"ending the transaction of", remoteFolder, committed));
    return walk.result;
}
