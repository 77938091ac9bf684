#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/TreeWalk.h"

// The planner of the tree engine: from the listings of the source and the
// destination, one decision per entry. Nothing is done here.
struct PlanStep {
    enum class Action { MakeFolder, Send, Same, Delete, Differs, CannotCarry };
    Action action;
    std::string path;  // relative to both tops
    bool folder = false;
    std::wstring why;  // CannotCarry, Differs: the reason
    const TreeEntry* source = nullptr;  // null for Delete and for what only the destination has
    const TreeEntry* target = nullptr;  // null when the destination lacks it
};

struct Plan {
    std::vector<PlanStep> steps;  // folders before what they hold; deletions last, deepest first
    // Deletions the plan leaves out because the source's listing is
    // incomplete: what seems gone may only have been unreadable.
    bool deletionsWithheld = false;
    std::size_t Count(PlanStep::Action action) const;
};

// How a file of the source and its namesake in the destination differ
// (size, time, hash), or empty when they agree; the caller knows which side
// is local.
using Agreement =
    std::function<std::wstring(const std::string& path, const TreeEntry& source, const TreeEntry& target)>;

// put -r, get -r and sync: send what the destination lacks or holds
// otherwise (with `sendAll`, also what agrees), and with `mirror` delete
// what the source lacks.
Plan PlanCopy(const TreeListing& source, const TreeListing& target, bool mirror, bool sendAll, const Agreement& agree);

// check: every difference, as Differs steps (and CannotCarry for what the
// source holds but cannot be compared).
Plan PlanCheck(const TreeListing& local, const TreeListing& remote, const Agreement& agree);
