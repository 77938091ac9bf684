// The staging files of writes and the open-file table.
#include "YandexFixture.h"

#include <signal.h>
#include <sys/resource.h>

using namespace yadisktest;

namespace {

// Files of this process may not grow past `bytes` while it lives: a write
// beyond fails with EFBIG, as a staging disk that fills up mid-file would
// fail it. Other processes (the emulator) are not touched.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A write that fails marks the file failed: its staging file goes at once,
// later writes and the close fail, nothing is sent, and the copy the
// service holds from before stays.
TEST_F(YandexDisk, FailedWriteUploadsNothingAndKeepsTheEarlierFile) {
    Emulator().putFile("/old.bin", std::string("the good copy"));
    Storage();
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"old.bin", FileAccessMode::Write, handle), Result::Success);
    int written = Result::Success;
    {
        FileSizeLimit limit(2u << 20);
        written = harness::WriteAll(Storage(), handle, harness::PatternBytes(5000000, 4), 1u << 16);
    }
    EXPECT_EQ(written, Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Error: EFBIG.")) << log_.All();
    EXPECT_TRUE(StagingFiles().empty());

    unsigned int size = 3;
    EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>("abc"), size, handle), Result::Failure);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);

    EXPECT_TRUE(log_.Contains(L"Yandex Disk: '/old.bin' is not uploaded: writing it failed")) << log_.All();
    EXPECT_TRUE(TakeJournal().Requests("GET", "/").empty());
    EXPECT_TRUE(TakeJournal().Requests("PUT", "/").empty());
    const auto kept = Emulator().fileBytes("/old.bin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the good copy");
}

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
