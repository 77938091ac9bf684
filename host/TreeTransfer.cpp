#include "host/TreeTransfer.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Interruption.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/TreeExecutor.h"
#include "host/TreeWalk.h"

namespace {

using OxelLib::strings::UTF8toWstr;

int Report(const std::wstring& what, const std::wstring& path, int result) {
    Console::Error(L"[host] " + what + L" '" + path + L"' failed (result " + std::to_wstring(result) + L")");
    return Result::Failure;
}

// Folders take their times after their contents (deepest first): writing
// those changed them. Uploaded, the top takes its own as well.
int ApplyFolderTimes(Plan& plan, const TreeSides& sides, TreeSummary& summary, int result) {
    const auto setRemote = [&](const std::wstring& remote, CFileAttributes times) {
        times.ValidFields &= ValidField::CreationTime | ValidField::ModificationTime;
        const int code = sides.storage.SetElementAttributes(remote, times);
        if (code == Result::Success) return;
        ++summary.failed;
        result = Report(L"setting the times of", remote, code);
    };
    const bool read = plan.ForEachFolderDone([&](const PlanStep& folder) {
        if (sides.up)
            setRemote(JoinRemote(sides.remote, UTF8toWstr(folder.path)), *folder.source);
        else
            LocalFiles::ApplyTimes(sides.local + "/" + folder.path, *folder.source);
        return true;
    });
    if (!read) {
        ++summary.failed;
        result = Report(L"reading the folders back from a temporary file in", Names::Display(plan.SpoolFolder()),
                        Result::Failure);
    }
    CFileAttributes top;
    if (sides.up && LocalFiles::ReadAttributes(sides.local, top)) setRemote(sides.remote, top);
    return result;
}

// The tree from its source's top to its destination, between the
// transaction's beginning and its end. `started`: the destination's top
// was made.
int CarryTree(const TreeSides& sides, const TransferOptions& options, TreeSummary& summary, bool listFiles,
              const Filters& filters, StoragePool* pool, bool& started) {
    LocalTree local(sides.local, filters);
    RemoteTree remote(sides.storage, sides.remote, filters);
    UnlistedTree unlisted;
    TreeSide& source = sides.up ? static_cast<TreeSide&>(local) : remote;
    std::vector<TreeEntry> sourceTop, targetTop;
    const int listed = source.List("", nullptr, sourceTop);
    if (listed != Result::Success) {
        ++summary.failed;
        // The local walk said why already.
        return sides.up ? Result::Failure : Report(L"listing", sides.remote, listed);
    }
    const auto makeTop = [&] {
        if (sides.up) {
            const int made = sides.storage.CreateFolder(sides.remote);
            started = made == Result::Success;
            return started ? made : Report(L"creating folder", sides.remote, made);
        }
        started = ::mkdir(sides.local.c_str(), 0777) == 0 || errno == EEXIST;
        return started ? Result::Success : Report(L"creating folder", Names::Display(sides.local), Result::Failure);
    };
    // A local destination is made before it is walked.
    if (!sides.up && makeTop() != Result::Success) {
        ++summary.failed;
        return Result::Failure;
    }
    // What the destination holds matters only to --update: without it,
    // every file goes and nothing more is asked.
    TreeSide& target = !options.update ? static_cast<TreeSide&>(unlisted) : sides.up ? static_cast<TreeSide&>(remote) : local;
    if (target.List("", nullptr, targetTop) != Result::Success) targetTop.clear();
    const Agreement agree = LocalAgreement(sides.local, sides.up, options);
    Plan plan(SpoolFolderFor(options.stagingFolder));
    PlanCopy({source, sourceTop}, {target, targetTop}, false, !options.update, agree, plan);
    if (!plan.Spooled()) {
        ++summary.failed;
        return Report(L"keeping the plan in a temporary file in", Names::Display(plan.SpoolFolder()), Result::Failure);
    }
    if (Interruption::Requested()) return Result::Failure;
    if (sides.up && makeTop() != Result::Success) {
        ++summary.failed;
        return Result::Failure;
    }
    int result = Execute(plan, sides, PerFile(options, listFiles, pool), summary);
    if (Interruption::Requested()) return Result::Failure;
    result = ApplyFolderTimes(plan, sides, summary, result);
    summary.failed += source.Unreadable();
    return source.Unreadable() > 0 ? Result::Failure : result;
}

// put -r and get -r: one transaction around the whole tree. A plug-in that
// can (PostgreSQL) then restores the tables together, so that tables that
// reference each other can be restored in any order, and reads every file
// of a download from one consistent state.
int CopyTree(const TreeSides& sides, const TransferOptions& options, TreeSummary& summary, bool listFiles,
             const Filters& filters, StoragePool* pool) {
    const int begun = sides.storage.BeginTransaction();
    if (begun != Result::Success) {
        ++summary.failed;
        return Report(L"starting a transaction for", sides.remote, begun);
    }
    bool started = false;
    int result = CarryTree(sides, options, summary, listFiles, filters, pool, started);
    // An upload that failed before it began, or was interrupted, is not
    // committed: what it wrote is undone. A download only read.
    if (sides.up && (!started || Interruption::Requested())) return Result::Failure;
    const int committed = sides.storage.CommitTransaction();
    if (committed != Result::Success) {
        ++summary.failed;
        result = Report(L"ending the transaction of", sides.remote, committed);
    }
    return result;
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
    return CopyTree(TreeSides{storage, localFolder, remoteFolder, true}, options, summary, listFiles, filters, pool);
}

int GetTree(IBackupDataWrite& storage, const std::wstring& remoteFolder, const std::string& localFolder,
            const TransferOptions& options, TreeSummary& summary, bool listFiles, const Filters& filters,
            StoragePool* pool) {
    return CopyTree(TreeSides{storage, localFolder, remoteFolder, false}, options, summary, listFiles, filters, pool);
}
