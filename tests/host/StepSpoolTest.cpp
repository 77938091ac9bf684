#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host/StepSpool.h"
#include "host/TreePlan.h"

namespace {

namespace fs = std::filesystem;

class StepSpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("oxel-spool-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::vector<PlanStep> ReadAll(StepSpool& spool) {
        std::vector<PlanStep> steps;
        EXPECT_TRUE(spool.Read([&](const PlanStep& step) {
            steps.push_back(step);
            return true;
        }));
        return steps;
    }
    fs::path folder;
};

PlanStep Sample(const std::string& path) {
    PlanStep step;
    step.action = PlanStep::Action::CannotCarry;
    step.path = path;
    step.folder = true;
    step.why = L"r\u00E4son \U0001F600";
    step.sourceUnusable = TreeEntry::Unusable::Kind;
    CFileAttributes attributes;
    attributes.CreationTime = -5;
    attributes.ModificationTime = 1700000000;
    attributes.Size = 1ull << 40;
    attributes.Attributes = FileAttributeBits::Directory;
    attributes.ValidFields = ValidField::ModificationTime | ValidField::Size;
    attributes.Text1 = L"sha256:ab";
    step.source = attributes;
    return step;
}

// Every field comes back as written, in the order written, also after more
// steps follow a reading; the file has no name in the folder at any time.
TEST_F(StepSpoolTest, StepsComeBackInOrderWithEveryField) {
    StepSpool spool(folder.string());
    const PlanStep first = Sample("a/\xC3\xA4.txt");
    PlanStep second;
    second.action = PlanStep::Action::Delete;
    second.path = "b";
    second.target = CFileAttributes();
    spool.Write(first);
    spool.Write(second);
    EXPECT_TRUE(fs::is_empty(folder));

    auto steps = ReadAll(spool);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].action, first.action);
    EXPECT_EQ(steps[0].path, first.path);
    EXPECT_TRUE(steps[0].folder);
    EXPECT_EQ(steps[0].why, first.why);
    EXPECT_EQ(steps[0].sourceUnusable, TreeEntry::Unusable::Kind);
    ASSERT_TRUE(steps[0].source.has_value());
    EXPECT_EQ(steps[0].source->CreationTime, -5);
    EXPECT_EQ(steps[0].source->ModificationTime, 1700000000);
    EXPECT_EQ(steps[0].source->Size, 1ull << 40);
    EXPECT_EQ(steps[0].source->Attributes, FileAttributeBits::Directory);
    EXPECT_EQ(steps[0].source->ValidFields, ValidField::ModificationTime | ValidField::Size);
    EXPECT_EQ(steps[0].source->Text1, L"sha256:ab");
    EXPECT_FALSE(steps[0].target.has_value());
    EXPECT_EQ(steps[1].action, PlanStep::Action::Delete);
    EXPECT_EQ(steps[1].path, "b");
    EXPECT_FALSE(steps[1].source.has_value());
    EXPECT_TRUE(steps[1].target.has_value());
    EXPECT_TRUE(steps[1].why.empty());

    spool.Write(Sample("c"));
    steps = ReadAll(spool);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2].path, "c");

    // A reading can stop early and start over.
    std::size_t seen = 0;
    EXPECT_TRUE(spool.Read([&](const PlanStep&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(ReadAll(spool).size(), 3u);

    spool.Clear();
    EXPECT_TRUE(ReadAll(spool).empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(StepSpoolTest, FolderThatCannotHoldTheFileIsReported) {
    StepSpool spool((folder / "absent").string());
    EXPECT_TRUE(spool.Good());  // nothing tried yet
    spool.Write(Sample("a"));
    EXPECT_FALSE(spool.Good());
    EXPECT_FALSE(spool.Read([](const PlanStep&) { return true; }));
}

// A disk that takes nothing more: the steps still in the stream's buffer
// never reach the file, so the plan is not spooled, and that is known
// before any step is carried out.
TEST_F(StepSpoolTest, StepsThatCannotReachTheFileLeaveThePlanUnspooled) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    rlimit full = before;
    full.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    bool spooled = true;
    {
        Plan plan(folder.string());
        plan.Add(Sample("a"));
        spooled = plan.Spooled();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(spooled);
}

}  // namespace
