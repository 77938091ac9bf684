// Writing a name the folder holds already: the file is replaced, never put
// beside the old one, and a write that fails leaves the old one as it was.
#include "GoogleFixture.h"

using namespace gdrivetest;

namespace {

// Starts each test from one known file. The tests compare its id and content afterwards, which
// tells an update in place from a new file under the same name.
class GoogleOverwrite : public GoogleDrive {
protected:
    // The file the service held before, behind the plug-in's back.
    std::string SeedOld() {
        Emulator().putFile("/dir/f.bin", old_);
        const auto items = Items("/dir/f.bin");
        EXPECT_EQ(items.size(), 1u);
        // The ASSERT macros cannot be used in a function that returns a value, so this guard keeps
        // items[0] from being read when there is no item.
        return items.empty() ? std::string() : items[0].at("id").as_string();
    }

    // Neither the 7000 bytes nor the seed 31 is used for new content in this file, so old and new
    // content cannot be mistaken for each other.
    const std::string old_ = harness::PatternBytes(7000, 31);
};

// The first parameter says whether the folder is listed before the upload, the second is the size
// of the new content.
class GoogleReplace : public GoogleOverwrite,
                      public ::testing::WithParamInterface<std::tuple<bool, std::size_t>> {};

TEST_P(GoogleReplace, ReplacesTheFileWhetherOrNotItsFolderWasListed) {
    const bool listedFirst = std::get<0>(GetParam());
    const std::size_t size = std::get<1>(GetParam());
    const std::string id = SeedOld();
    // With the listing, the plug-in has already seen the old file; without it, the upload itself
    // has to find out that the name is taken.
    if (listedFirst) {
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();
    }
    const std::string bytes = harness::PatternBytes(size, 32);

    ASSERT_EQ(Upload(L"dir\\f.bin", bytes), Result::Success) << log_.All();

    const auto items = Items("/dir/f.bin");
    ASSERT_EQ(items.size(), 1u) << "the old file stayed beside the new one";
    // The same id shows that the file was updated, not deleted and made again.
    EXPECT_EQ(items[0].at("id").as_string(), id);
    EXPECT_TRUE(Content("/dir/f.bin") == bytes);
    std::list<CFileInfo> entries;
    // Asks through the plug-in this time: an entry remembered from before the upload would still
    // say 7000 bytes.
    ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().Attributes.Size, size);
}

INSTANTIATE_TEST_SUITE_P(ListedOrNotBySize, GoogleReplace,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(std::size_t{0}, std::size_t{5000}, kChunk + 1)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, std::size_t>>& info) {
                             return std::string(std::get<0>(info.param) ? "Listed" : "NotListed") + "_" +
                                    std::to_string(std::get<1>(info.param)) + "Bytes";
                         });

struct FailedCase {
    const char* name;  // of the test
    const char* method;  // refused on every try with `status`
    int status;
    std::size_t size;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.name; }

class GoogleFailedOverwrite : public GoogleOverwrite, public ::testing::WithParamInterface<FailedCase> {};

// The new content goes in as an update of the old file: until it is
// complete, the old content is what the service holds.
TEST_P(GoogleFailedOverwrite, KeepsTheEarlierFile) {
    const FailedCase& c = GetParam();
    const std::string id = SeedOld();
    Storage();
    // The pattern ends in a slash, so it matches requests below the upload path, as an update of
    // an existing file is, but not a create at the bare path. A plug-in that fell back to creating
    // would get through and leave two items.
    Emulator().queueFault(Fault(c.method, "^/upload/drive/v3/files/", "status", c.status, -1));

    EXPECT_EQ(Upload(L"dir\\f.bin", harness::PatternBytes(c.size, 33)), Result::Failure);

    const auto items = Items("/dir/f.bin");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("id").as_string(), id);
    EXPECT_TRUE(Content("/dir/f.bin") == old_) << "the last good copy is gone";
    EXPECT_TRUE(Logged(LogEvent::Error, L"Google Drive: ")) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, GoogleFailedOverwrite,
    ::testing::Values(FailedCase{"SessionStartRefused", "PATCH", 500, 5000},
                      FailedCase{"TheOnlyChunkRefusedOnEveryTry", "PUT", 400, 5000},
                      FailedCase{"TheFirstOfTwoChunksRefusedOnEveryTry", "PUT", 400, kChunk + 1},
                      FailedCase{"EmptyFileRefused", "PATCH", 500, 0}),
    [](const ::testing::TestParamInfo<FailedCase>& info) { return std::string(info.param.name); });

class GoogleFileGone : public GoogleOverwrite, public ::testing::WithParamInterface<std::size_t> {};

// Removed by another client after the folder was listed: made anew.
TEST_P(GoogleFileGone, MeanwhileIsMadeAnew) {
    const std::size_t size = GetParam();
    // The id is not kept, because the file made anew is a different item.
    SeedOld();
    std::list<CFileInfo> entries;
    // Must come before the delete: it lets the plug-in see the file, so that the upload starts
    // from knowledge that is out of date.
    ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success);
    Emulator().control(web::http::methods::DEL, "files?path=%2Fdir%2Ff.bin");
    const std::string bytes = harness::PatternBytes(size, 34);

    EXPECT_EQ(Upload(L"dir\\f.bin", bytes), Result::Success) << log_.All();

    EXPECT_EQ(Items("/dir/f.bin").size(), 1u);
    EXPECT_TRUE(Content("/dir/f.bin") == bytes);
}

// An empty file goes up in one request and 5000 bytes through a session, so both ways have to cope
// with the missing file.
INSTANTIATE_TEST_SUITE_P(Sizes, GoogleFileGone, ::testing::Values(std::size_t{0}, std::size_t{5000}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "Bytes";
                         });

}  // namespace
