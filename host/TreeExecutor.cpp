#include "host/TreeExecutor.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Interruption.h"
#include "host/Names.h"

namespace {

using Action = PlanStep::Action;
using OxelLib::strings::UTF8toWstr;

class Executor {
public:
    Executor(const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary)
        : sides_(sides), options_(options), summary_(summary) {}

    int Run(const Plan& plan) {
        const std::size_t deletions = plan.Count(Action::Delete);
        if (deletions > options_.maxDelete) {
            Console::Error(L"plugin-host: the plan deletes " + std::to_wstring(deletions) +
                           L" entries, more than --max-delete " + std::to_wstring(options_.maxDelete) +
                           L" allows: nothing was changed (give --max-delete N to allow more)");
            return Result::Failure;
        }
        if (plan.deletionsWithheld) {
            Console::Error(L"[host] not deleting anything: the source could not be read completely");
            failed_ = true;
        }
        for (const PlanStep& step : plan.steps) {
            if (Interruption::Requested()) break;
            if (step.action == Action::Delete && failed_) {
                if (!withheldSaid_)
                    Console::Error(L"[host] not deleting anything: a step before the deletions failed");
                withheldSaid_ = true;
                continue;
            }
            Carry(step);
        }
        if (failed_) return Result::Failure;
        return summary_.skipped > 0 ? kTreeSkippedEntries : Result::Success;
    }

private:
    std::string LocalPath(const PlanStep& step) const { return sides_.local + "/" + step.path; }
    std::wstring RemotePath(const PlanStep& step) const { return JoinRemote(sides_.remote, UTF8toWstr(step.path)); }
    std::wstring Shown(const PlanStep& step) const { return Names::Display(step.path); }

    void Fail(const std::wstring& what, const PlanStep& step, int result) {
        Console::Error(L"[host] " + what + L" '" + Shown(step) + L"' failed (result " + std::to_wstring(result) +
                       L")");
        ++summary_.failed;
        failed_ = true;
    }

    void Tell(const wchar_t* verb, const PlanStep& step) {
        if (options_.dryRun)
            Console::Out(std::wstring(verb) + L" " + Shown(step) + (step.folder ? L"/" : L""));
        else if (options_.listFiles)
            Console::Error(std::wstring(verb) + L" " + Shown(step) + (step.folder ? L"/" : L""));
    }

    void Carry(const PlanStep& step) {
        switch (step.action) {
            case Action::Same:
                ++summary_.unchanged;
                return;
            case Action::CannotCarry:
            case Action::Differs:
                if (step.source != nullptr && step.source->unusable == TreeEntry::Unusable::Kind) {
                    Console::Error(L"[host] skipped '" + Shown(step) + L"': " + step.why);
                    ++summary_.skipped;
                } else {
                    Console::Error(L"[host] skipping '" + Shown(step) + L"': " + step.why);
                    ++summary_.failed;
                    failed_ = true;
                }
                return;
            case Action::MakeFolder:
                Tell(L"mkdir", step);
                if (!options_.dryRun) MakeFolder(step);
                return;
            case Action::Send:
                Tell(sides_.up ? L"send" : L"receive", step);
                if (!options_.dryRun) Send(step);
                return;
            case Action::Delete:
                Tell(L"delete", step);
                if (!options_.dryRun) Delete(step);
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

    void Send(const PlanStep& step) {
        const RemoteElement known = sides_.up ? (step.target != nullptr ? RemoteElement::Of(step.target->attributes)
                                                                        : RemoteElement{RemoteElement::State::Missing, {}})
                                              : RemoteElement::Of(step.source->attributes);
        const FileOutcome outcome = sides_.up
                                        ? PutFile(sides_.storage, LocalPath(step), RemotePath(step), options_.transfer, known)
                                        : GetFile(sides_.storage, RemotePath(step), LocalPath(step), options_.transfer, known);
        if (outcome.result != Result::Success) {
            Fail(sides_.up ? L"uploading" : L"downloading", step, outcome.result);
            return;
        }
        ++summary_.files;
        summary_.bytes += outcome.bytes;
    }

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
        ++summary_.deleted;
    }

    const TreeSides& sides_;
    const ExecutionOptions& options_;
    TreeSummary& summary_;
    bool failed_ = false;
    bool withheldSaid_ = false;
};

}  // namespace

int Execute(const Plan& plan, const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary) {
    return Executor(sides, options, summary).Run(plan);
}
