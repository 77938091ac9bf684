// The staging files of writes and the open-file table.
#include "YandexFixture.h"

using namespace yadisktest;

namespace {

// Two writes at once stage apart. The storage destroyed with files open,
// unknown handles and handles of the other mode are the behaviour suite's
// cases; another open mode is the frame tests'.
TEST_F(YandexDisk, WritesOpenAtOnceHaveStagingFilesOfTheirOwn) {
    unsigned int first = 0;
    unsigned int second = 0;
    ASSERT_EQ(Storage().OpenFile(L"a.bin", FileAccessMode::Write, first), Result::Success);
    ASSERT_EQ(Storage().OpenFile(L"b.bin", FileAccessMode::Write, second), Result::Success);
    EXPECT_NE(first, second);
    EXPECT_EQ(StagingFiles().size(), 2u);
    EXPECT_EQ(harness::WriteAll(Storage(), first, "abc"), Result::Success);
    EXPECT_EQ(Storage().CloseFile(first), Result::Success);
    EXPECT_EQ(StagingFiles().size(), 1u);  // the other stays open
}

TEST_F(YandexDisk, StagingFolderThatCannotHoldFilesFailsTheOpen) {
    link_.Set(L"WSTempPath", L"/nonexistent-staging-folder/sub");
    unsigned int handle = 7;
    EXPECT_EQ(Storage().OpenFile(L"a.bin", FileAccessMode::Write, handle), Result::Failure);
    EXPECT_EQ(handle, 0u);
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << log_.All();
    EXPECT_EQ(lines[0].severity, LogEvent::Error);
    EXPECT_EQ(lines[0].text, L"Cannot create a staging file in '/nonexistent-staging-folder/sub'. Error: ENOENT.");
}

}  // namespace
