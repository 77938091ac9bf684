// Chunk boundaries: what goes to the session for each size, and that the
// last request always names the total, so the service finishes the file.
#include "GoogleFixture.h"

using namespace gdrivetest;

namespace {

struct SizeCase {
    const char* name;
    std::size_t size;
    unsigned int writeSize;
    std::vector<std::string> ranges;
};

TEST_F(GoogleDrive, EveryChunkBoundaryEndsInACompleteFile) {
    const std::size_t c = kChunk;
    const SizeCase cases[] = {
        {"one byte", 1, 1u << 16, {"bytes 0-0/1"}},
        // Exactly one chunk: held until the close shows it is the last.
        {"exactly one chunk", c, 1u << 16, {"bytes 0-3145727/3145728"}},
        {"an exact multiple", 2 * c, 1u << 20, {"bytes 0-3145727/*", "bytes 3145728-6291455/6291456"}},
        {"a chunk and one byte", c + 1, 1u << 16, {"bytes 0-3145727/*", "bytes 3145728-3145728/3145729"}},
        {"4 MiB in one write", 4u << 20, 4u << 20, {"bytes 0-3145727/*", "bytes 3145728-4194303/4194304"}},
        {"an exact multiple in one write", 2 * c, static_cast<unsigned int>(2 * c),
         {"bytes 0-3145727/*", "bytes 3145728-6291455/6291456"}},
    };
    Storage();
    unsigned seed = 0;
    for (const SizeCase& k : cases) {
        SCOPED_TRACE(k.name);
        Emulator().clearJournal();
        const std::string bytes = harness::PatternBytes(k.size, ++seed);

        ASSERT_EQ(Upload(L"f" + std::to_wstring(seed), bytes, k.writeSize), Result::Success) << log_.All();

        const Journal journal = TakeJournal();
        EXPECT_EQ(journal.SessionRanges(), k.ranges);
        EXPECT_EQ(journal.Requests("POST", kUploads).size(), 1u) << "one session";
        const auto items = Items("/f" + std::to_string(seed));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].at("size").as_string(), std::to_string(k.size));
        EXPECT_TRUE(Content("/f" + std::to_string(seed)) == bytes);
    }
    EXPECT_FALSE(Logged(LogEvent::Error, L"")) << log_.All();
}

class GoogleEmptyFile : public GoogleDrive, public ::testing::WithParamInterface<bool> {};

// Nothing written: one multipart request makes the file, no session.
TEST_P(GoogleEmptyFile, IsOneMultipartRequest) {
    const bool writesNothing = GetParam();
    const std::wstring path = writesNothing ? L"none.txt" : L"zero.txt";
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Write, handle), Result::Success) << log_.All();
    if (!writesNothing) {
        unsigned int size = 0;
        const unsigned char byte = 0;
        ASSERT_EQ(Storage().WriteFile(&byte, size, handle), Result::Success);
    }
    ASSERT_EQ(Storage().CloseFile(handle), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    const auto posts = journal.Requests("POST", kUploads);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].at("query").at("uploadType").as_string(), "multipart");
    EXPECT_TRUE(journal.SessionRanges().empty());
    const auto items = Items("/" + std::string(writesNothing ? "none.txt" : "zero.txt"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("size").as_string(), "0");
}

INSTANTIATE_TEST_SUITE_P(Writes, GoogleEmptyFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NoWriteFile" : "AWriteFileOfZeroBytes");
                         });

}  // namespace
