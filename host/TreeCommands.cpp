#include "host/TreeCommands.h"

#include <cerrno>
#include <sys/stat.h>

#include "OxelLib/Strings.h"
#include "host/Commands.h"
#include "host/Console.h"
#include "host/FileHash.h"
#include "host/Json.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/TreeExecutor.h"

namespace {

using OxelLib::strings::UTF8toWstr;

int Refuse(const std::wstring& message) {
    Console::Error(L"plugin-host: " + message);
    return Result::Failure;
}

// Both listings for a local and a remote top; a remote top that does not
// exist is empty when `mayBeMissing`.
int ListBoth(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
             const Filters& filters, bool localMayBeMissing, bool remoteMayBeMissing, TreeListing& localTree,
             TreeListing& remoteTree) {
    if (!(localMayBeMissing && !LocalFiles::IsDirectory(local))) {
        if (!LocalFiles::IsDirectory(local)) return Refuse(L"'" + Names::Display(local) + L"' is not a folder");
        if (!WalkLocal(local, filters, localTree)) return Result::Failure;
    }
    const int listed = WalkRemote(storage, remote, filters, remoteTree);
    if (listed == Result::NotFound && remoteMayBeMissing) return Result::Success;
    if (listed == Result::NotFound) {
        Console::Error(L"plugin-host: '" + remote + L"': not found");
        return Result::NotFound;
    }
    return listed;
}

}  // namespace

int SyncTrees(IBackupDataWrite& storage, const CommandArguments& arguments) {
    const bool up = !arguments.fromRemote;
    const std::string local = up ? arguments.operands.at(0) : arguments.operands.at(1);
    const std::wstring remote = UTF8toWstr(up ? arguments.operands.at(1) : arguments.operands.at(0));
    TreeListing localTree, remoteTree;
    int result = ListBoth(storage, local, remote, arguments.filters, !up, up, localTree, remoteTree);
    if (result != Result::Success) return result;
    const TreeListing& source = up ? localTree : remoteTree;
    const TreeListing& target = up ? remoteTree : localTree;
    const TransferOptions& transfer = arguments.transfer;
    const Agreement agree = [&](const std::string& path, const TreeEntry& from, const TreeEntry& to) {
        const TreeEntry& localEntry = up ? from : to;
        const TreeEntry& remoteEntry = up ? to : from;
        return Difference(local + "/" + path, localEntry.attributes, remoteEntry.attributes, transfer);
    };
    const Plan plan = PlanCopy(source, target, true, false, agree);

    ExecutionOptions options = PerFile(transfer, arguments.listFiles, arguments.pool);
    options.dryRun = arguments.dryRun;
    options.maxDelete = arguments.maxDelete;
    if (!options.dryRun) {
        // The top itself, as put -r and get -r make it.
        const int made = up ? storage.CreateFolder(remote) : (::mkdir(local.c_str(), 0777) == 0 || errno == EEXIST ? 0 : 1);
        if (made != Result::Success) return Refuse(L"cannot create the top folder of the destination");
    }
    TreeSummary summary;
    result = Execute(plan, TreeSides{storage, local, remote, up}, options, summary);
    if (arguments.json) {
        Console::Out(Json::Object({{"files", Json::Number(summary.files)},
                                   {"bytes", Json::Number(summary.bytes)},
                                   {"unchanged", Json::Number(summary.unchanged)},
                                   {"deleted", Json::Number(summary.deleted)},
                                   {"failed", Json::Number(summary.failed)},
                                   {"skipped", Json::Number(summary.skipped)}}));
    }
    if (arguments.stats || transfer.progress)
        Console::Error(std::to_wstring(summary.files) + L" files " + (up ? L"sent" : L"received") + L", " +
                       std::to_wstring(summary.deleted) + L" deleted, " + std::to_wstring(summary.unchanged) +
                       L" unchanged, " + std::to_wstring(summary.failed) + L" failed, " +
                       std::to_wstring(summary.skipped) + L" skipped" + (options.dryRun ? L" (dry run)" : L""));
    return result;
}

int CheckTrees(IBackupDataWrite& storage, const CommandArguments& arguments) {
    const std::string local = arguments.operands.at(0);
    const std::wstring remote = UTF8toWstr(arguments.operands.at(1));
    TreeListing localTree, remoteTree;
    const int listed = ListBoth(storage, local, remote, arguments.filters, false, false, localTree, remoteTree);
    if (listed != Result::Success) return listed;
    TransferOptions transfer = arguments.transfer;
    const Agreement agree = [&](const std::string& path, const TreeEntry& localEntry, const TreeEntry& remoteEntry) {
        std::wstring difference = Difference(local + "/" + path, localEntry.attributes, remoteEntry.attributes, transfer);
        // Hashes where the service gives them, beyond size and time.
        TransferOptions hashed = transfer;
        hashed.checksum = true;
        if (difference.empty() && !transfer.checksum && HashOf(remoteEntry.attributes).Known())
            difference = Difference(local + "/" + path, localEntry.attributes, remoteEntry.attributes, hashed);
        return difference;
    };
    const Plan plan = PlanCheck(localTree, remoteTree, agree);
    std::size_t differences = 0;
    for (const PlanStep& step : plan.steps) {
        if (step.action == PlanStep::Action::Same) continue;
        ++differences;
        Console::Out(L"differs " + Names::Display(step.path) + (step.folder ? L"/" : L"") + L": " + step.why);
    }
    if (!localTree.complete || !remoteTree.complete) {
        Console::Error(L"plugin-host: a folder could not be read: the trees are not known to be equal");
        return Result::Failure;
    }
    if (arguments.stats || transfer.progress)
        Console::Error(std::to_wstring(plan.steps.size() - differences) + L" equal, " + std::to_wstring(differences) +
                       L" differences");
    return differences == 0 ? Result::Success : Result::Failure;
}
