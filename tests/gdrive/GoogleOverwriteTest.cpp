// Writing a name the folder holds already: the file is replaced, never put
// beside the old one, and a write that fails leaves the old one as it was.
#include "GoogleFixture.h"

using namespace gdrivetest;

namespace {

class GoogleOverwrite : public GoogleDrive {
protected:
    // The file the service held before, behind the plug-in's back.
    std::string SeedOld() {
        Emulator().putFile("/dir/f.bin", old_);
        const auto items = Items("/dir/f.bin");
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? std::string() : items[0].at("id").as_string();
    }

    const std::string old_ = harness::PatternBytes(7000, 31);
};

TEST_F(GoogleOverwrite, ReplacesTheFileWhetherOrNotItsFolderWasListed) {
    for (const bool listedFirst : {true, false}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{5000}, kChunk + 1}) {
            SCOPED_TRACE(std::string(listedFirst ? "listed" : "not listed") + ", " + std::to_string(size) + " bytes");
            storage_.reset();
            SetUp();
            const std::string id = SeedOld();
            if (listedFirst) {
                std::list<CFileInfo> entries;
                ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();
            }
            const std::string bytes = harness::PatternBytes(size, 32);

            ASSERT_EQ(Upload(L"dir\\f.bin", bytes), Result::Success) << log_.All();

            const auto items = Items("/dir/f.bin");
            ASSERT_EQ(items.size(), 1u) << "the old file stayed beside the new one";
            EXPECT_EQ(items[0].at("id").as_string(), id);
            EXPECT_TRUE(Content("/dir/f.bin") == bytes);
            std::list<CFileInfo> entries;
            ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.front().Attributes.Size, size);
        }
    }
}

struct FailedCase {
    const char* name;
    web::json::value fault;
    std::size_t size;
};

// The new content goes in as an update of the old file: until it is
// complete, the old content is what the service holds.
TEST_F(GoogleOverwrite, FailedOverwriteKeepsTheEarlierFile) {
    const FailedCase cases[] = {
        {"session start refused", Fault("PATCH", "^/upload/drive/v3/files/", "status", 500, -1), 5000},
        {"the only chunk refused on every try", Fault("PUT", "^/upload/drive/v3/files/", "status", 400, -1), 5000},
        {"the first of two chunks refused on every try", Fault("PUT", "^/upload/drive/v3/files/", "status", 400, -1),
         kChunk + 1},
        {"empty file refused", Fault("PATCH", "^/upload/drive/v3/files/", "status", 500, -1), 0},
    };
    for (const FailedCase& c : cases) {
        SCOPED_TRACE(c.name);
        storage_.reset();
        SetUp();
        const std::string id = SeedOld();
        Storage();
        Emulator().queueFault(c.fault);

        EXPECT_EQ(Upload(L"dir\\f.bin", harness::PatternBytes(c.size, 33)), Result::Failure);

        const auto items = Items("/dir/f.bin");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].at("id").as_string(), id);
        EXPECT_TRUE(Content("/dir/f.bin") == old_) << "the last good copy is gone";
        EXPECT_TRUE(Logged(LogEvent::Error, L"Google Drive: ")) << log_.All();
    }
}

// Removed by another client after the folder was listed: made anew.
TEST_F(GoogleOverwrite, FileGoneMeanwhileIsMadeAnew) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{5000}}) {
        SCOPED_TRACE(size);
        storage_.reset();
        SetUp();
        SeedOld();
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success);
        Emulator().control(web::http::methods::DEL, "files?path=%2Fdir%2Ff.bin");
        const std::string bytes = harness::PatternBytes(size, 34);

        EXPECT_EQ(Upload(L"dir\\f.bin", bytes), Result::Success) << log_.All();

        EXPECT_EQ(Items("/dir/f.bin").size(), 1u);
        EXPECT_TRUE(Content("/dir/f.bin") == bytes);
    }
}

}  // namespace
