/*
 * Mirrors one tree onto another, or compares two trees, with one side on the local disk and the
 * other behind a plug-in. Both commands list the tops first and then leave the walk to the
 * planner. A sync writes its whole plan to temporary files before it changes anything and then has
 * it executed; a check reports each finding during the walk and changes nothing. Both end by
 * asking the sides whether every folder could be read, since a clean result over a partial listing
 * would prove nothing.
 */
#include "host/TreeCommands.h"

#include <cerrno>
#include <sys/stat.h>

#include "OxelLib/Strings.h"
#include "host/CheckReport.h"
#include "host/Commands.h"
#include "host/Console.h"
#include "host/FileHash.h"
#include "host/Json.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/TreeExecutor.h"

namespace {

using OxelLib::strings::UTF8toWstr;

// Gives back the failure result so that a caller can report and leave in one return statement.
int Refuse(const std::wstring& message) {
    Console::Error(L"plugin-host: " + message);
    return Result::Failure;
}

// The tops of both sides, listed; a top that does not exist is empty when
// it may be missing.
int ListTops(LocalTree& localSide, RemoteTree& remoteSide, const std::string& local, const std::wstring& remote,
             bool localMayBeMissing, bool remoteMayBeMissing, std::vector<TreeEntry>& localTop,
             std::vector<TreeEntry>& remoteTop) {
    // A missing local folder passes only as a destination; its list then stays empty, and the
    // planner sees every source entry as new.
    if (!(localMayBeMissing && !LocalFiles::IsDirectory(local))) {
        if (!LocalFiles::IsDirectory(local)) return Refuse(L"'" + Names::Display(local) + L"' is not a folder");
        if (localSide.List("", nullptr, localTop) != Result::Success) return Result::Failure;
    }
    const int listed = remoteSide.List("", nullptr, remoteTop);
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
    // The operands are source first, destination second, so the direction decides which of them is
    // the local path.
    const std::string local = up ? arguments.operands.at(0) : arguments.operands.at(1);
    const std::wstring remote = UTF8toWstr(up ? arguments.operands.at(1) : arguments.operands.at(0));
    LocalTree localSide(local, arguments.filters);
    RemoteTree remoteSide(storage, remote, arguments.filters);
    std::vector<TreeEntry> localTop, remoteTop;
    int result = ListTops(localSide, remoteSide, local, remote, !up, up, localTop, remoteTop);
    if (result != Result::Success) return result;
    const WalkedSide localWalk{localSide, localTop}, remoteWalk{remoteSide, remoteTop};
    const TransferOptions& transfer = arguments.transfer;
    const Agreement agree = LocalAgreement(local, up, transfer);
    Plan plan(SpoolFolderFor(transfer.stagingFolder));
    // The two flags are mirror and sendAll: destination entries that the source lacks become
    // deletions, and a file on which both sides agree becomes a Same step instead of being sent
    // again.
    PlanCopy(up ? localWalk : remoteWalk, up ? remoteWalk : localWalk, true, false, agree, plan);
    // Spooled flushes the step files, so a disk too full for the last buffered steps shows up
    // here, before the first change, and not halfway through the run.
    if (!plan.Spooled())
        return Refuse(L"the plan could not be kept in a temporary file in '" + Names::Display(plan.SpoolFolder()) +
                      L"': nothing was changed");

    ExecutionOptions options = PerFile(transfer, arguments.listFiles, arguments.pool);
    options.dryRun = arguments.dryRun;
    options.maxDelete = arguments.maxDelete;
    // The steps hold paths below the top but none for the top itself, so it has to exist before
    // they are carried out. An existing local folder (EEXIST) is the normal case of a repeated
    // sync.
    if (!options.dryRun) {
        // The top itself, as put -r and get -r make it.
        const int made = up ? storage.CreateFolder(remote) : (::mkdir(local.c_str(), 0777) == 0 || errno == EEXIST ? 0 : 1);
        if (made != Result::Success) return Refuse(L"cannot create the top folder of the destination");
    }
    TreeSummary summary;
    result = Execute(plan, TreeSides{storage, local, remote, up}, options, summary);
    // What a destination folder that could not be listed holds was not
    // compared: it may still hold what the source lacks.
    if (!(up ? remoteSide : static_cast<TreeSide&>(localSide)).Complete()) {
        Console::Error(L"plugin-host: the destination could not be read completely: it is not known to mirror the source");
        // Overrides even a successful execution. An unreadable source needs no such test here: the
        // plan then drops its deletions and the executor reports the failure.
        result = Result::Failure;
    }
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
    LocalTree localSide(local, arguments.filters);
    RemoteTree remoteSide(storage, remote, arguments.filters);
    std::vector<TreeEntry> localTop, remoteTop;
    // Neither side may be missing, unlike in a sync; a remote top that does not exist ends the
    // check with NotFound.
    const int listed = ListTops(localSide, remoteSide, local, remote, false, false, localTop, remoteTop);
    if (listed != Result::Success) return listed;
    const TransferOptions& transfer = arguments.transfer;
    // Hashes where the service gives them, beyond size and time.
    const auto hashes = [&](const PlanStep& step) { return transfer.checksum || HashOf(*step.target).Known(); };
    // The comparison has up to two stages. The first follows the run's options; if that finds size
    // and time equal and the service knows a hash, the second compares hashes. Two files of 10
    // bytes with the same modification second but different contents are therefore still told
    // apart. With checksum set, the first stage has already compared hashes.
    CheckReport report(arguments.transfers, [&](const PlanStep& step) {
        const std::string path = local + "/" + step.path;
        std::wstring difference = Difference(path, *step.source, *step.target, transfer);
        TransferOptions hashed = transfer;
        hashed.checksum = true;
        if (difference.empty() && !transfer.checksum && hashes(step))
            difference = Difference(path, *step.source, *step.target, hashed);
        return difference;
    });
    // Told as the walk finds them: nothing of the trees is kept.
    PlanCheck({localSide, localTop}, {remoteSide, remoteTop}, [&](const PlanStep& step) {
        // The action must be tested first: hashes() dereferences step.target, which is empty for
        // an entry missing remotely.
        report.Add(step, step.action == PlanStep::Action::Compare && hashes(step));
    });
    report.Finish();
    if (!localSide.Complete() || !remoteSide.Complete()) {
        // The planner takes an unreadable folder as empty, so what the other side holds in it may
        // have been reported as missing. Without this test, a folder unreadable on both sides
        // could pass as equal.
        Console::Error(L"plugin-host: a folder could not be read: the trees are not known to be equal");
        return Result::Failure;
    }
    if (arguments.stats || transfer.progress)
        Console::Error(std::to_wstring(report.Equal()) + L" equal, " + std::to_wstring(report.Differences()) +
                       L" differences");
    return report.Differences() == 0 ? Result::Success : Result::Failure;
}
