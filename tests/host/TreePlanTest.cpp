#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>
#include <vector>

#include "host/TreePlan.h"

namespace {

namespace fs = std::filesystem;

// A side whose folders are given, already sorted and marked as the walker
// marks them.
class GivenSide : public TreeSide {
public:
    std::map<std::string, std::vector<TreeEntry>> folders;
    int List(const std::string& relative, const TreeEntry*, std::vector<TreeEntry>& entries) override {
        entries = folders[relative];
        return Result::Success;
    }
};

TreeEntry Entry(const std::string& name, bool folder, bool repeated = false) {
    TreeEntry entry;
    entry.name = name;
    entry.folder = folder;
    entry.repeated = repeated;
    if (repeated) {
        entry.unusable = TreeEntry::Unusable::Name;
        entry.why = L"an entry of the same name came before it";
    }
    return entry;
}

// A source folder that holds a name twice (a service that allows it), one
// of each kind: only the first can be read by the name, so the
// destination's entry of the other kind may be the only copy of the
// second, and it stays.
TEST(TreePlan, ANamesakeOfARepeatedSourceEntryStays) {
    const fs::path spool = fs::temp_directory_path() / ("oxel-plan-" + std::to_string(::getpid()));
    fs::create_directories(spool);
    GivenSide source, target;
    source.folders[""] = {Entry("x", false), Entry("x", true, true)};
    source.folders["x"] = {Entry("in.txt", false)};
    target.folders[""] = {Entry("x", true)};
    target.folders["x"] = {Entry("in.txt", false)};
    Plan plan(spool.string());
    const Agreement differ = [](const std::string&, const TreeEntry&, const TreeEntry&) { return L"differs"; };
    PlanCopy({source, source.folders[""]}, {target, target.folders[""]}, true, false, differ, plan);
    ASSERT_TRUE(plan.Spooled());
    EXPECT_EQ(plan.Count(PlanStep::Action::Delete), 0u);
    std::vector<std::string> deleted;
    EXPECT_TRUE(plan.ForEachStep([&](const PlanStep& step) {
        if (step.action == PlanStep::Action::Delete) deleted.push_back(step.path);
        return true;
    }));
    EXPECT_TRUE(deleted.empty());
    fs::remove_all(spool);
}

}  // namespace
