/*
 * Carries out a finished plan, reading its steps back in order: early deletions that clear the
 * way, then folders and files, then the remaining deletions. The calling thread makes folders and
 * deletes on the run's own storage object, while files may go to worker threads. Both kinds of
 * thread share the summary and a failure flag under one mutex. Before each deletion the workers
 * are drained and the flag is read, so a deletion never overtakes a transfer whose failure should
 * withhold it.
 */
#include "host/TreeExecutor.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Interruption.h"
#include "host/Names.h"
#include "host/Progress.h"
#include "host/TransferWorkers.h"

namespace {

using Action = PlanStep::Action;
using OxelLib::strings::UTF8toWstr;

// Serves a single Run: the failure flag is never cleared, and the counts are added to the caller's
// summary.
class Executor {
public:
    Executor(const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary)
        : sides_(sides), options_(options), summary_(summary) {}

    // The deletion limit is tested before any step, in a dry run too. After that a failed step
    // does not end the run; it only withholds the deletions that follow and makes the result a
    // failure.
    int Run(Plan& plan) {
        // Counts early and late deletions, and each entry below a deleted folder by itself: a
        // folder with two files counts as 3, which a limit of 3 allows and a limit of 2 refuses.
        // It is 0 when the plan withheld its deletions.
        const std::size_t deletions = plan.Count(Action::Delete);
        if (deletions > options_.maxDelete) {
            Console::Error(L"plugin-host: the plan deletes " + std::to_wstring(deletions) +
                           L" entries, more than --max-delete " + std::to_wstring(options_.maxDelete) +
                           L" allows: nothing was changed (give --max-delete N to allow more)");
            return Result::Failure;
        }
        if (plan.DeletionsWithheld()) {
            Console::Error(L"[host] not deleting anything: the source could not be read completely");
            // Set without the lock because no worker runs yet.
            failed_ = true;
        }
        StartWorkers(plan);
        const bool read = plan.ForEachStep([&](const PlanStep& step) {
            if (Interruption::Requested()) return false;
            // Deletions wait for every file before them: a failed one withholds them.
            if (step.action == Action::Delete && workers_) workers_->Drain();
            // Meaningful only after the drain above, as a transfer still under way could yet fail.
            // A failed deletion counts too: if the first of three fails, the other two are left
            // out, with one message for both.
            if (step.action == Action::Delete && Failed()) {
                if (!withheldSaid_)
                    Console::Error(L"[host] not deleting anything: a step before the deletions failed");
                withheldSaid_ = true;
                // Goes on reading, since early deletions are followed by folders and files that
                // must still be carried out.
                return true;
            }
            Carry(step);
            return true;
        });
        // Joins the threads after they have emptied their queue. Until then the failure flag and
        // the summary are not final, and the summary belongs to the caller, who reads it after the
        // return.
        workers_.reset();
        if (!read) {
            Console::Error(L"plugin-host: the plan could not be read back from its temporary file in '" +
                           Names::Display(plan.SpoolFolder()) + L"'");
            return Result::Failure;
        }
        if (Failed()) return Result::Failure;
        // Skipped entries decide the result only when nothing failed.
        return summary_.skipped > 0 ? kTreeSkippedEntries : Result::Success;
    }

private:
    using Workers = TransferWorkers<PlanStep>;

    // Leaves workers_ null when files are to go one after another: no pool, a dry run, fewer than
    // two files to send, or a pool that gives no storage objects. Carry then sends on the run's
    // own object.
    void StartWorkers(const Plan& plan) {
        if (options_.pool == nullptr || options_.dryRun) return;
        const std::size_t sends = plan.Count(Action::Send);
        if (sends < 2) return;
        storages_ = options_.pool->Workers(sends);
        if (storages_.empty()) return;
        // A worker's number belongs to one thread for its whole life, so indexing with it keeps
        // each storage object on a single thread.
        workers_ = std::make_unique<Workers>(storages_.size(), [this](std::size_t worker, const PlanStep& step) {
            // After an interruption the waiting files are taken off the queue without being sent
            // or counted, so the join comes soon.
            if (Interruption::Requested()) return;
            // An exception that left the thread's function would end the whole process; here it
            // becomes the failure of this one file.
            try {
                Send(step, *storages_[worker]);
            } catch (const std::exception& e) {
                Console::Error(L"plugin-host: " + UTF8toWstr(e.what()));
                Fail(sides_.up ? L"uploading" : L"downloading", step, Result::Failure);
            }
        });
    }

    bool Failed() {
        std::lock_guard<std::mutex> lock(countsMutex_);
        return failed_;
    }
    // The member pointer selects the counter: Count(&TreeSummary::deleted) adds 1 to
    // summary_.deleted.
    void Count(std::uint64_t TreeSummary::*field, std::uint64_t amount = 1) {
        std::lock_guard<std::mutex> lock(countsMutex_);
        summary_.*field += amount;
    }

    std::string LocalPath(const PlanStep& step) const { return sides_.local + "/" + step.path; }
    std::wstring RemotePath(const PlanStep& step) const { return JoinRemote(sides_.remote, UTF8toWstr(step.path)); }
    std::wstring Shown(const PlanStep& step) const { return Names::Display(step.path); }
    // The source's own path, for what goes wrong with it.
    std::wstring SourcePath(const PlanStep& step) const {
        return sides_.up ? Names::Display(LocalPath(step)) : RemotePath(step);
    }

    void Fail(const std::wstring& what, const PlanStep& step, int result) {
        Console::Error(L"[host] " + what + L" '" + SourcePath(step) + L"' failed (result " + std::to_wstring(result) +
                       L")");
        CountFailure();
    }
    // Used directly where a message of its own has already been printed. Setting the flag is what
    // withholds later deletions.
    void CountFailure() {
        std::lock_guard<std::mutex> lock(countsMutex_);
        ++summary_.failed;
        failed_ = true;
    }

    // A dry run prints its plan on standard output; a real run names the step on standard error,
    // and only when files are to be listed.
    void Tell(const wchar_t* verb, const PlanStep& step) {
        if (options_.dryRun)
            Console::Out(std::wstring(verb) + L" " + Shown(step) + (step.folder ? L"/" : L""));
        else if (options_.listFiles)
            Console::Error(std::wstring(verb) + L" " + Shown(step) + (step.folder ? L"/" : L""));
    }

    // Runs on the thread that reads the plan. Only Send may pass to a worker; a folder is made
    // before the next step is read, so it precedes the files below it.
    void Carry(const PlanStep& step) {
        switch (step.action) {
            case Action::Same:
                Count(&TreeSummary::unchanged);
                if (options_.transfer.progress) Console::Error(L"unchanged  " + RemotePath(step));
                return;
            case Action::CannotCarry:
            case Action::Differs:
                // An entry that is no file or folder counts as skipped, not failed, so it does not
                // withhold the deletions.
                if (step.sourceUnusable == TreeEntry::Unusable::Kind) {
                    Console::Error(L"[host] skipped '" + SourcePath(step) + L"': " + step.why);
                    Count(&TreeSummary::skipped);
                    return;
                }
                if (sides_.up) {
                    Console::Error(L"[host] skipping '" + SourcePath(step) + L"': " + step.why);
                } else {
                    // Names the folder and the entry separately: "a/b/c.txt" gives the entry
                    // "c.txt" of the folder "a/b" below the remote top. A path without a slash
                    // lies in the top itself.
                    const auto slash = step.path.find_last_of('/');
                    const std::string parent = slash == std::string::npos ? "" : step.path.substr(0, slash);
                    const std::wstring folder = parent.empty() ? sides_.remote : JoinRemote(sides_.remote, UTF8toWstr(parent));
                    Console::Error(L"[host] skipping the entry '" +
                                   UTF8toWstr(slash == std::string::npos ? step.path : step.path.substr(slash + 1)) +
                                   L"' of '" + folder + L"': " + step.why);
                }
                CountFailure();
                return;
            case Action::Keep:
                Console::Error(L"[host] not deleting '" +
                               (sides_.up ? RemotePath(step) : Names::Display(LocalPath(step))) + L"': " + step.why);
                // Counts as a failure, and the late deletions come after every Keep step, so a
                // single kept entry withholds all of them.
                CountFailure();
                return;
            case Action::MakeFolder:
                Tell(L"mkdir", step);
                if (!options_.dryRun) MakeFolder(step);
                return;
            case Action::Send:
                Tell(sides_.up ? L"send" : L"receive", step);
                if (options_.dryRun) return;
                // Post takes its own copy of the step and blocks while as many files wait as there
                // are threads, which also holds back the reading of the plan.
                if (workers_)
                    workers_->Post(step);
                else
                    Send(step, sides_.storage);
                return;
            case Action::Delete:
                Tell(L"delete", step);
                if (!options_.dryRun) Delete(step);
                return;
            case Action::Compare:  // check's own, never in a plan to carry out
                return;
        }
    }

    void MakeFolder(const PlanStep& step) {
        if (sides_.up) {
            const int result = sides_.storage.CreateFolder(RemotePath(step));
            if (result != Result::Success) Fail(L"creating folder", step, result);
        } else if (::mkdir(LocalPath(step).c_str(), 0777) != 0 && errno != EEXIST) {
            Fail(L"creating folder", step, Result::Failure);
        }
    }

    // Takes the storage object as a parameter because it runs either on a worker with its own
    // object or on the reading thread with the run's.
    void Send(const PlanStep& step, IBackupDataWrite& storage) {
        // Passes on what the planner's listing found, which spares a query per file. An upload
        // without a target is declared Missing; a download always has its source's attributes.
        const RemoteElement known = sides_.up ? (step.target ? RemoteElement::Of(*step.target)
                                                             : RemoteElement{RemoteElement::State::Missing, {}})
                                              : RemoteElement::Of(*step.source);
        const auto began = std::chrono::steady_clock::now();
        const FileOutcome outcome = sides_.up
                                        ? PutFile(storage, LocalPath(step), RemotePath(step), options_.transfer, known)
                                        : GetFile(storage, RemotePath(step), LocalPath(step), options_.transfer, known);
        if (outcome.result != Result::Success) {
            Fail(sides_.up ? L"uploading" : L"downloading", step, outcome.result);
            return;
        }
        {
            // One lock for both counters, released at the end of the block so that no printing
            // happens under it.
            std::lock_guard<std::mutex> lock(countsMutex_);
            ++summary_.files;
            summary_.bytes += outcome.bytes;
        }
        if (options_.transfer.progress) ShowSent(step, outcome.bytes, began);
    }

    // On the terminal, as scp does: the file, its size and the rate.
    void ShowSent(const PlanStep& step, std::uint64_t bytes, std::chrono::steady_clock::time_point began) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::wstring line = std::wstring(sides_.up ? L"sent" : L"received") + L"  " + RemotePath(step) + L"  " +
                            HumanSize(static_cast<double>(bytes));
        // No rate when the clock shows no time passed, which avoids a division by zero. 3,000,000
        // bytes in 2 seconds give a rate of 1,500,000 bytes per second.
        if (seconds > 0) line += L"  " + HumanSize(static_cast<double>(bytes) / seconds) + L"/s";
        Console::Error(line);
    }

    // Relies on the plan listing children before their folder, as rmdir removes only an empty one.
    // A local file that appeared after the listing makes it fail instead of vanishing with the
    // folder.
    void Delete(const PlanStep& step) {
        int result = Result::Success;
        if (sides_.up) {
            result = step.folder ? sides_.storage.DeleteFolder(RemotePath(step)) : sides_.storage.DeleteFile(RemotePath(step));
        } else if ((step.folder ? ::rmdir(LocalPath(step).c_str()) : ::unlink(LocalPath(step).c_str())) != 0) {
            result = Result::Failure;
        }
        if (result != Result::Success) {
            Fail(L"deleting", step, result);
            return;
        }
        Count(&TreeSummary::deleted);
    }

    // References to the caller's objects, which must outlive the run and its threads.
    const TreeSides& sides_;
    const ExecutionOptions& options_;
    TreeSummary& summary_;
    std::mutex countsMutex_;  // summary_ and failed_, also written by the workers
    bool failed_ = false;
    // Touched only by the thread that reads the plan, so it needs no lock.
    bool withheldSaid_ = false;
    // Not owned; a worker's number is its index here.
    std::vector<IBackupDataWrite*> storages_;
    std::unique_ptr<Workers> workers_;  // last: its threads end before the rest goes
};

}  // namespace

// The planner passes source and destination, whereas Difference wants local and remote, so the
// direction decides which is which. The captures are copies because the returned function outlives
// this call's arguments.
Agreement LocalAgreement(const std::string& localTop, bool up, const TransferOptions& options) {
    return [localTop, up, options](const std::string& path, const TreeEntry& from, const TreeEntry& to) {
        const TreeEntry& localEntry = up ? from : to;
        const TreeEntry& remoteEntry = up ? to : from;
        return Difference(localTop + "/" + path, localEntry.attributes, remoteEntry.attributes, options);
    };
}

// dryRun and maxDelete keep their defaults, and a maxDelete of 0 refuses a plan with even one
// deletion, so a caller that mirrors has to set it afterwards.
ExecutionOptions PerFile(const TransferOptions& transfer, bool listFiles, StoragePool* pool) {
    ExecutionOptions options;
    options.transfer = transfer;
    options.transfer.fileLines = true;
    options.transfer.update = false;
    options.listFiles = listFiles;
    options.pool = pool;
    return options;
}

int Execute(Plan& plan, const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary) {
    return Executor(sides, options, summary).Run(plan);
}
