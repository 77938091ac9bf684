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
#include "host/TreeExecutor.h"
#include "host/TreeWalk.h"

namespace {

using OxelLib::strings::UTF8toWstr;

int Report(const std::wstring& what, const std::wstring& path, int result) {
    Console::Error(L"[host] " + what + L" '" + path + L"' failed (result " + std::to_wstring(result) + L")");
    return Result::Failure;
}

// Folders take their times after their contents: writing those changed them.
template <typename Apply>
void FolderTimesDeepestFirst(const TreeListing& tree, Apply apply) {
    for (auto it = tree.entries.rbegin(); it != tree.entries.rend(); ++it)
        if (it->second.folder && it->second.unusable == TreeEntry::Unusable::No) apply(it->first, it->second);
}

int Ended(int executed, const TreeListing& walked, TreeSummary& summary) {
    summary.failed += walked.unreadable;
    if (walked.unreadable > 0 && executed != Result::Failure) return Result::Failure;
    return executed;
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
            const TransferOptions& options, TreeSummary& summary, bool listFiles, const Filters& filters,
            StoragePool* pool) {
    // One transaction around the whole tree: a plug-in that can (PostgreSQL)
    // then restores the tables together, so that tables that reference each
    // other can be restored in any order.
    const int begun = storage.BeginTransaction();
    if (begun != Result::Success) {
        ++summary.failed;
        return Report(L"starting a transaction for", remoteFolder, begun);
    }
    TreeListing source, target;
    if (!WalkLocal(localFolder, filters, source)) {
        ++summary.failed;
        return Result::Failure;
    }
    // What the service holds matters only to --update: without it, every
    // file goes and nothing more is asked.
    if (options.update) WalkRemote(storage, remoteFolder, filters, target);
    const Agreement agree = [&](const std::string& path, const TreeEntry& local, const TreeEntry& remote) {
        return Difference(localFolder + "/" + path, local.attributes, remote.attributes, options);
    };
    const Plan plan = PlanCopy(source, target, false, !options.update, agree);
    const int made = storage.CreateFolder(remoteFolder);
    if (made != Result::Success) {
        ++summary.failed;
        return Report(L"creating folder", remoteFolder, made);
    }
    int result = Execute(plan, TreeSides{storage, localFolder, remoteFolder, true}, PerFile(options, listFiles, pool), summary);
    const auto setTimes = [&](const std::wstring& remote, const std::string& local) {
        CFileAttributes times;
        if (!LocalFiles::ReadAttributes(local, times)) return;
        times.ValidFields &= ValidField::CreationTime | ValidField::ModificationTime;
        const int code = storage.SetElementAttributes(remote, times);
        if (code != Result::Success) {
            ++summary.failed;
            result = Report(L"setting the times of", remote, code);
        }
    };
    if (Interruption::Requested()) return Result::Failure;
    FolderTimesDeepestFirst(source, [&](const std::string& path, const TreeEntry&) {
        setTimes(JoinRemote(remoteFolder, UTF8toWstr(path)), localFolder + "/" + path);
    });
    setTimes(remoteFolder, localFolder);
    // An interrupted tree is not committed: what it wrote is undone.
    if (Interruption::Requested()) return Result::Failure;
    const int committed = storage.CommitTransaction();
    if (committed != Result::Success) {
        ++summary.failed;
        result = Report(L"ending the transaction of", remoteFolder, committed);
    }
    return Ended(result, source, summary);
}

int GetTree(IBackupDataWrite& storage, const std::wstring& remoteFolder, const std::string& localFolder,
            const TransferOptions& options, TreeSummary& summary, bool listFiles, const Filters& filters,
            StoragePool* pool) {
    // One transaction around the whole tree: a plug-in that can (PostgreSQL)
    // then reads every file of it from one consistent state.
    const int begun = storage.BeginTransaction();
    if (begun != Result::Success) {
        ++summary.failed;
        return Report(L"starting a transaction for", remoteFolder, begun);
    }
    TreeListing source, target;
    const int listed = WalkRemote(storage, remoteFolder, filters, source);
    int result = Result::Success;
    if (listed != Result::Success) {
        ++summary.failed;
        result = Report(L"listing", remoteFolder, listed);
    } else if (::mkdir(localFolder.c_str(), 0777) != 0 && errno != EEXIST) {
        ++summary.failed;
        result = Report(L"creating folder", Names::Display(localFolder), Result::Failure);
    } else {
        if (options.update) WalkLocal(localFolder, filters, target);
        const Agreement agree = [&](const std::string& path, const TreeEntry& remote, const TreeEntry& local) {
            return Difference(localFolder + "/" + path, local.attributes, remote.attributes, options);
        };
        const Plan plan = PlanCopy(source, target, false, !options.update, agree);
        result = Execute(plan, TreeSides{storage, localFolder, remoteFolder, false}, PerFile(options, listFiles, pool),
                         summary);
        FolderTimesDeepestFirst(source, [&](const std::string& path, const TreeEntry& entry) {
            LocalFiles::ApplyTimes(localFolder + "/" + path, entry.attributes);
        });
        result = Ended(result, source, summary);
    }
    const int committed = storage.CommitTransaction();
    if (committed != Result::Success) {
        ++summary.failed;
        result = Report(L"ending the transaction of", remoteFolder, committed);
    }
    return result;
}
