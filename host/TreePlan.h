#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/StepSpool.h"
#include "host/TreeWalk.h"

// The planner of the tree engine: walks the source and the destination
// together folder by folder (a merge join of each folder's two sorted
// listings, depth first) and decides once per entry. Nothing is done here.
//
// The whole plan is known before anything is done (--max-delete, --dry-run,
// deletions withheld for a source that could not be read completely), yet a
// tree of millions of entries must not be held in memory: the steps go to
// spool files as the walk decides them, with counts of what the executor
// needs to know first, and are read back one at a time.
class Plan {
public:
    // The spool files are made in `spoolFolder`, unlinked at once.
    explicit Plan(std::string spoolFolder);

    void Add(const PlanStep& step);
    // Deletions come in post-order (children first). Early ones are of the
    // other kind than the source's entry of the name, or below it: they go
    // before everything else, so that their namesakes can come.
    void AddDeletion(const PlanStep& step, bool early);
    // A source folder whose contents are all planned (post-order): its times
    // are applied after them.
    void AddFolderDone(const PlanStep& step);
    // After the walk: a source that could not be read completely deletes
    // nothing, as what seems gone may only have been unreadable.
    void Finish(bool deletionsAllowed);

    // False when a spool file could not be made or written, up to its last
    // step: the plan is incomplete and must not be carried out.
    bool Spooled();
    const std::string& SpoolFolder() const { return spoolFolder_; }
    std::size_t Count(PlanStep::Action action) const { return counts_[static_cast<std::size_t>(action)]; }
    bool DeletionsWithheld() const { return deletionsWithheld_; }

    // The steps in order, one at a time: early deletions, the rest (folders
    // before what they hold), the other deletions (deepest first). Stops
    // when `each` answers false; false when the spool could not be read.
    bool ForEachStep(const std::function<bool(const PlanStep&)>& each);
    // The source's folders, deepest first.
    bool ForEachFolderDone(const std::function<bool(const PlanStep&)>& each);

private:
    std::string spoolFolder_;
    StepSpool early_, steps_, late_, folders_;
    std::array<std::size_t, 7> counts_{};
    bool deletionsWithheld_ = false;
};

// Where a run's plans spool: the run's staging folder, else TMPDIR's value,
// else the host's default base.
std::string SpoolFolderFor(const std::string& stagingFolder);

// How a file of the source and its namesake in the destination differ
// (size, time, hash), or empty when they agree; the caller knows which side
// is local.
using Agreement =
    std::function<std::wstring(const std::string& path, const TreeEntry& source, const TreeEntry& target)>;

// Both sides of a walk: each one's side and its top's listing, already read.
struct WalkedSide {
    TreeSide& side;
    const std::vector<TreeEntry>& top;
};

// put -r, get -r and sync: send what the destination lacks or holds
// otherwise (with `sendAll`, also what agrees), and with `mirror` delete
// what the source lacks. Finishes `plan`.
void PlanCopy(const WalkedSide& source, const WalkedSide& target, bool mirror, bool sendAll, const Agreement& agree,
              Plan& plan);

// check: every difference as the walk finds it, as Differs steps (and
// CannotCarry for what cannot be compared), and a Compare step for each
// file on both sides.
void PlanCheck(const WalkedSide& local, const WalkedSide& remote, const std::function<void(const PlanStep&)>& found);
