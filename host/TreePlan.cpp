#include "host/TreePlan.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <set>

#include "OxelLib/Strings.h"

#include "host/Interruption.h"
#include "host/Staging.h"

namespace {

using Action = PlanStep::Action;
using Unusable = TreeEntry::Unusable;

std::optional<CFileAttributes> AttributesOf(const TreeEntry* entry) {
    if (entry == nullptr) return std::nullopt;
    return entry->attributes;
}

PlanStep Step(Action action, const std::string& path, bool folder, const TreeEntry* source, const TreeEntry* target,
              std::wstring why = {}) {
    PlanStep step;
    step.action = action;
    step.path = path;
    step.folder = folder;
    step.why = std::move(why);
    if (source != nullptr) step.sourceUnusable = source->unusable;
    step.source = AttributesOf(source);
    step.target = AttributesOf(target);
    return step;
}

// A destination entry of an unusable name cannot be addressed by it.
bool Deletable(const TreeEntry& entry) { return entry.unusable == Unusable::No && !entry.repeated; }

// Lists a folder below the top on one side; nothing when it is not walked
// there or cannot be read (the side reports and counts that), or once the
// run is asked to stop: nothing of such a plan is carried out.
std::vector<TreeEntry> Inside(TreeSide& side, const std::string& path, const TreeEntry* entry) {
    std::vector<TreeEntry> entries;
    if (entry == nullptr || !Walkable(*entry) || Interruption::Requested()) return entries;
    if (side.List(path, entry, entries) != Result::Success) entries.clear();
    return entries;
}

// Whether a folder's listing holds a repeated entry of `name` of this kind.
bool RepeatedOfKind(const std::vector<TreeEntry>& folder, const std::string& name, bool isFolder) {
    TreeEntry key;
    key.name = name;
    const auto namesakes = std::equal_range(folder.begin(), folder.end(), key,
                                            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return std::any_of(namesakes.first, namesakes.second,
                       [&](const TreeEntry& entry) { return entry.repeated && entry.folder == isFolder; });
}

// A name as a service that ignores case compares it (as far as the
// locale's case mapping goes).
std::wstring Folded(const std::string& name) {
    std::wstring folded = OxelLib::strings::UTF8toWstr(name);
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

std::set<std::wstring> FoldedNames(const std::vector<TreeEntry>& folder) {
    std::set<std::wstring> names;
    for (const TreeEntry& entry : folder) names.insert(Folded(entry.name));
    return names;
}

class CopyPlanner {
public:
    CopyPlanner(TreeSide& source, TreeSide& target, bool mirror, bool sendAll, const Agreement& agree, Plan& plan)
        : source_(source), target_(target), mirror_(mirror), sendAll_(sendAll), agree_(agree), plan_(plan) {}

    void Folder(const std::string& relative, const std::vector<TreeEntry>& from, const std::vector<TreeEntry>& to) {
        std::optional<std::set<std::wstring>> folded;  // the source's names, once a deletion asks
        MergeByName(from, to, [&](const TreeEntry* source, const TreeEntry* target) {
            const std::string path = Below(relative, source != nullptr ? source->name : target->name);
            if (source != nullptr) {
                Source(path, *source, target, from);
                return;
            }
            if (!mirror_ || !Deletable(*target)) return;
            // A service that ignores case holds "A.txt" and "a.txt" as one
            // item: the source's entry was just sent onto it, and deleting
            // the destination's name would delete that copy.
            if (!folded) folded = FoldedNames(from);
            if (folded->count(Folded(target->name)) != 0) {
                plan_.Add(Step(Action::Keep, path, target->folder, nullptr, target,
                               L"its name differs only in case from an entry of the source, which a service that "
                               L"ignores case holds as the same item"));
                return;
            }
            Delete(path, *target, false);
        });
    }

private:
    void Source(const std::string& path, const TreeEntry& source, const TreeEntry* target,
                const std::vector<TreeEntry>& folder) {
        // Something unusable of the source keeps its namesake in place, and
        // all that is below it: what the source holds there is not known.
        if (source.unusable != Unusable::No) {
            plan_.Add(Step(Action::CannotCarry, path, source.folder, &source, target, source.why));
            return;
        }
        if (target != nullptr && target->folder != source.folder) {
            if (!mirror_) {
                plan_.Add(Step(Action::CannotCarry, path, source.folder, &source, target,
                               source.folder ? L"a file of the name is in the way"
                                             : L"a folder of the name is in the way"));
                if (source.folder) Descend(path, source, nullptr);
                return;
            }
            // The destination's entry may be the copy of the source's
            // repeated one, which cannot be read by its name.
            if (RepeatedOfKind(folder, source.name, target->folder)) {
                plan_.Add(Step(Action::CannotCarry, path, source.folder, &source, target,
                               L"the source also holds an entry of the name of the other kind, which cannot be read "
                               L"by its name"));
                return;
            }
            if (Deletable(*target) && !Delete(path, *target, true)) {
                plan_.Add(Step(Action::CannotCarry, path, false, &source, target,
                               L"a folder of the name holds what the filters leave out"));
                return;
            }
            target = nullptr;
        }
        if (source.folder) {
            if (target == nullptr) plan_.Add(Step(Action::MakeFolder, path, true, &source, nullptr));
            Descend(path, source, target);
            return;
        }
        const bool same = target != nullptr && !sendAll_ && agree_(path, source, *target).empty();
        plan_.Add(Step(same ? Action::Same : Action::Send, path, false, &source, target));
    }

    void Descend(const std::string& path, const TreeEntry& source, const TreeEntry* target) {
        // A source folder that cannot be read has nothing to compare.
        std::vector<TreeEntry> from;
        if (!Interruption::Requested() && source_.List(path, &source, from) == Result::Success)
            Folder(path, from, Inside(target_, path, target));
        plan_.AddFolderDone(Step(Action::MakeFolder, path, true, &source, nullptr));
    }

    // The destination's entry and, for a folder, all below it, children
    // first. A folder that holds what the filters leave out stays, with
    // that inside: false then.
    bool Delete(const std::string& path, const TreeEntry& target, bool early) {
        const std::vector<TreeEntry> entries = Inside(target_, path, &target);
        bool whole = !(Walkable(target) && target_.LeftOut());
        for (const TreeEntry& inside : entries)
            if (Deletable(inside) && !Delete(Below(path, inside.name), inside, early)) whole = false;
        if (whole) plan_.AddDeletion(Step(Action::Delete, path, target.folder, nullptr, &target), early);
        return whole;
    }

    TreeSide& source_;
    TreeSide& target_;
    const bool mirror_;
    const bool sendAll_;
    const Agreement& agree_;
    Plan& plan_;
};

class CheckPlanner {
public:
    CheckPlanner(TreeSide& local, TreeSide& remote, const std::function<void(const PlanStep&)>& found)
        : local_(local), remote_(remote), found_(found) {}

    void Folder(const std::string& relative, const std::vector<TreeEntry>& locals,
                const std::vector<TreeEntry>& remotes) {
        MergeByName(locals, remotes, [&](const TreeEntry* local, const TreeEntry* remote) {
            const std::string path = Below(relative, local != nullptr ? local->name : remote->name);
            Compare(path, local, remote);
            // What one side holds below a name, the other lacks unless it
            // holds a folder of the name too.
            if ((local != nullptr && Walkable(*local)) || (remote != nullptr && Walkable(*remote)))
                Folder(path, Inside(local_, path, local), Inside(remote_, path, remote));
        });
    }

private:
    void Compare(const std::string& path, const TreeEntry* local, const TreeEntry* remote) {
        if (local == nullptr) {
            if (remote->repeated)
                found_(Step(Action::CannotCarry, path, remote->folder, remote, nullptr, remote->why));
            else
                found_(Step(Action::Differs, path, remote->folder, nullptr, remote, L"missing locally"));
        } else if (local->unusable != Unusable::No) {
            found_(Step(Action::CannotCarry, path, local->folder, local, nullptr, local->why));
        } else if (remote == nullptr) {
            found_(Step(Action::Differs, path, local->folder, local, nullptr, L"missing remotely"));
        } else if (remote->folder != local->folder) {
            found_(Step(Action::Differs, path, local->folder, local, remote,
                        local->folder ? L"a folder locally, a file remotely" : L"a file locally, a folder remotely"));
        } else if (!local->folder) {
            found_(Step(Action::Compare, path, false, local, remote));
        }
    }

    TreeSide& local_;
    TreeSide& remote_;
    const std::function<void(const PlanStep&)>& found_;
};

}  // namespace

Plan::Plan(std::string spoolFolder)
    : spoolFolder_(std::move(spoolFolder)),
      early_(spoolFolder_),
      steps_(spoolFolder_),
      late_(spoolFolder_),
      folders_(spoolFolder_) {}

void Plan::Add(const PlanStep& step) {
    ++counts_[static_cast<std::size_t>(step.action)];
    steps_.Write(step);
}

void Plan::AddDeletion(const PlanStep& step, bool early) {
    ++counts_[static_cast<std::size_t>(Action::Delete)];
    (early ? early_ : late_).Write(step);
}

void Plan::AddFolderDone(const PlanStep& step) { folders_.Write(step); }

void Plan::Finish(bool deletionsAllowed) {
    if (deletionsAllowed) return;
    deletionsWithheld_ = true;
    counts_[static_cast<std::size_t>(Action::Delete)] = 0;
    early_.Clear();
    late_.Clear();
}

bool Plan::Spooled() {
    // Each one flushed: a step still in a buffer may not fit on the disk.
    bool good = true;
    for (StepSpool* spool : {&early_, &steps_, &late_, &folders_}) good = spool->Flush() && good;
    return good;
}

bool Plan::ForEachStep(const std::function<bool(const PlanStep&)>& each) {
    bool going = true;
    const auto until = [&](const PlanStep& step) { return going = each(step); };
    if (!early_.Read(until)) return false;
    if (going && !steps_.Read(until)) return false;
    return !going || late_.Read(until);
}

bool Plan::ForEachFolderDone(const std::function<bool(const PlanStep&)>& each) { return folders_.Read(each); }

std::string SpoolFolderFor(const std::string& stagingFolder) {
    return stagingFolder.empty() ? Staging::DefaultBase(std::getenv("TMPDIR")) : stagingFolder;
}

void PlanCopy(const WalkedSide& source, const WalkedSide& target, bool mirror, bool sendAll, const Agreement& agree,
              Plan& plan) {
    CopyPlanner(source.side, target.side, mirror, sendAll, agree, plan).Folder("", source.top, target.top);
    plan.Finish(!mirror || source.side.Complete());
}

void PlanCheck(const WalkedSide& local, const WalkedSide& remote, const std::function<void(const PlanStep&)>& found) {
    CheckPlanner(local.side, remote.side, found).Folder("", local.top, remote.top);
}
