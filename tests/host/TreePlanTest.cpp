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

// A name that differs only in case from one the source holds is the same
// item on a service that ignores case: the source's file was just sent onto
// it, so it stays (and says so); any other name the source lacks goes.
TEST(TreePlan, ANameThatDiffersOnlyInCaseFromTheSourcesStays) {
    const fs::path spool = fs::temp_directory_path() / ("oxel-plan-case-" + std::to_string(::getpid()));
    fs::create_directories(spool);
    struct Case {
        const char* target;
        PlanStep::Action expected;
    };
    for (const Case& c : {Case{"a.txt", PlanStep::Action::Keep}, Case{"B.TXT", PlanStep::Action::Keep},
                          Case{"c.txt", PlanStep::Action::Delete}}) {
        SCOPED_TRACE(c.target);
        GivenSide source, target;
        source.folders[""] = {Entry("A.txt", false), Entry("b.txt", false)};
        target.folders[""] = {Entry(c.target, false)};
        Plan plan(spool.string());
        const Agreement differ = [](const std::string&, const TreeEntry&, const TreeEntry&) { return L"differs"; };
        PlanCopy({source, source.folders[""]}, {target, target.folders[""]}, true, false, differ, plan);
        ASSERT_TRUE(plan.Spooled());
        std::vector<PlanStep::Action> forTarget;
        EXPECT_TRUE(plan.ForEachStep([&](const PlanStep& step) {
            if (step.path == c.target) forTarget.push_back(step.action);
            return true;
        }));
        EXPECT_EQ(forTarget, std::vector<PlanStep::Action>{c.expected});
    }
    fs::remove_all(spool);
}

}  // namespace
