#include "host/TreePlan.h"

#include <algorithm>

namespace {

using Action = PlanStep::Action;

void AddDeletions(const TreeListing& source, const TreeListing& target, Plan& plan) {
    if (!source.complete) {
        plan.deletionsWithheld = true;
        return;
    }
    std::vector<PlanStep> deletions;
    for (const auto& [path, entry] : target.entries) {
        const auto found = source.entries.find(path);
        const bool gone = found == source.entries.end() || found->second.folder != entry.folder;
        // A destination entry of an unusable name cannot be addressed by it.
        if (!gone || entry.unusable != TreeEntry::Unusable::No) continue;
        // Something unusable of the source keeps its namesake in place.
        if (found != source.entries.end() && found->second.unusable != TreeEntry::Unusable::No) continue;
        deletions.push_back({Action::Delete, path, entry.folder, {}, nullptr, &entry});
    }
    std::reverse(deletions.begin(), deletions.end());  // children first
    plan.steps.insert(plan.steps.end(), deletions.begin(), deletions.end());
}

}  // namespace

std::size_t Plan::Count(PlanStep::Action action) const {
    return static_cast<std::size_t>(
        std::count_if(steps.begin(), steps.end(), [&](const PlanStep& step) { return step.action == action; }));
}

static void AddRepeated(const TreeListing& source, Plan& plan) {
    for (const auto& [path, entry] : source.repeated)
        plan.steps.push_back({Action::CannotCarry, path, entry.folder, entry.why, &entry, nullptr});
}

Plan PlanCopy(const TreeListing& source, const TreeListing& target, bool mirror, bool sendAll,
              const Agreement& agree) {
    Plan plan;
    AddRepeated(source, plan);
    for (const auto& [path, entry] : source.entries) {
        const auto found = target.entries.find(path);
        const TreeEntry* there = found == target.entries.end() ? nullptr : &found->second;
        if (entry.unusable != TreeEntry::Unusable::No) {
            plan.steps.push_back({Action::CannotCarry, path, entry.folder, entry.why, &entry, there});
            continue;
        }
        if (there != nullptr && there->folder != entry.folder) {
            if (!mirror) {
                plan.steps.push_back({Action::CannotCarry, path, entry.folder,
                                      entry.folder ? L"a file of the name is in the way"
                                                   : L"a folder of the name is in the way",
                                      &entry, there});
                continue;
            }
            there = nullptr;  // deleted first, below
        }
        if (entry.folder) {
            if (there == nullptr) plan.steps.push_back({Action::MakeFolder, path, true, {}, &entry, nullptr});
            continue;
        }
        const bool same = there != nullptr && !sendAll && agree(path, entry, *there).empty();
        plan.steps.push_back({same ? Action::Same : Action::Send, path, false, {}, &entry, there});
    }
    if (mirror) {
        Plan deletions;
        AddDeletions(source, target, deletions);
        plan.deletionsWithheld = deletions.deletionsWithheld;
        // Entries of the other kind must go before their namesakes come.
        std::vector<PlanStep> early, late;
        for (PlanStep& step : deletions.steps) {
            // Replaced by the source's entry of the name, or below a
            // file of the source that takes a folder's place.
            bool replaced = source.entries.count(step.path) != 0;
            for (auto slash = step.path.find('/'); !replaced && slash != std::string::npos;
                 slash = step.path.find('/', slash + 1)) {
                const auto above = source.entries.find(step.path.substr(0, slash));
                replaced = above != source.entries.end() && !above->second.folder;
            }
            (replaced ? early : late).push_back(step);
        }
        plan.steps.insert(plan.steps.begin(), early.begin(), early.end());
        plan.steps.insert(plan.steps.end(), late.begin(), late.end());
    }
    return plan;
}

Plan PlanCheck(const TreeListing& local, const TreeListing& remote, const Agreement& agree) {
    Plan plan;
    AddRepeated(remote, plan);
    for (const auto& [path, entry] : local.entries) {
        const auto found = remote.entries.find(path);
        if (entry.unusable != TreeEntry::Unusable::No) {
            plan.steps.push_back({Action::CannotCarry, path, entry.folder, entry.why, &entry, nullptr});
        } else if (found == remote.entries.end()) {
            plan.steps.push_back({Action::Differs, path, entry.folder, L"missing remotely", &entry, nullptr});
        } else if (found->second.folder != entry.folder) {
            plan.steps.push_back({Action::Differs, path, entry.folder,
                                  entry.folder ? L"a folder locally, a file remotely"
                                               : L"a file locally, a folder remotely",
                                  &entry, &found->second});
        } else if (!entry.folder) {
            const std::wstring difference = agree(path, entry, found->second);
            plan.steps.push_back({difference.empty() ? Action::Same : Action::Differs, path, false, difference, &entry,
                                  &found->second});
        }
    }
    for (const auto& [path, entry] : remote.entries)
        if (local.entries.count(path) == 0)
            plan.steps.push_back({Action::Differs, path, entry.folder, L"missing locally", nullptr, &entry});
    return plan;
}
