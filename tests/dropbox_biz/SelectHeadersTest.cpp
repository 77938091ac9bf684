// Every files call says on whose behalf it acts: inside a team folder as
// the administrator, inside a member's space as that member; on every page
// of a listing and every request of an upload session, retried ones
// included.
#include "BusinessFixture.h"

using namespace biztest;

namespace {

using web::json::value;

const std::string kName = "r\xc3\xa9sum\xc3\xa9.bin";  // UTF-8

struct Place {
    const char* name;
    std::wstring folder;       // plug-in path
    std::string servicePath;   // control path of the same folder
    const char* header;        // the one it carries
    const char* other;         // the one it never carries
    const char* memberEmail;   // whose id the header names
    bool teamFolder;
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

const Place kPlaces[] = {
    {"team_folder", L"Team Folders\\Projects\\d", "/Team Folders/Projects/d", kSelectAdmin, kSelectUser,
     kAdminEmail, true},
    {"member", L"Members Folders\\member@team.example\\d", "/Members Folders/member@team.example/d", kSelectUser,
     kSelectAdmin, kMemberEmail, false},
};

class SelectHeaders : public BusinessTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        Emulator().makeFolder("/Team Folders/Projects");
        Emulator().makeFolder(GetParam().servicePath);
        Storage();
        TakeJournal();
    }

    // Every files call of the journal carries the place's header with the
    // right id, and never the other one.
    void ExpectHeaders(const Journal& journal, std::size_t atLeast) {
        const std::string id = MemberId(GetParam().memberEmail);
        const auto calls = journal.Requests("/2/files/");
        EXPECT_GE(calls.size(), atLeast);
        for (const auto& call : calls) {
            EXPECT_EQ(dropboxtest::Header(call, GetParam().header), id) << call.at("path").as_string();
            EXPECT_EQ(dropboxtest::Header(call, GetParam().other), "") << call.at("path").as_string();
        }
    }

    // The service's path of the test's folder: in the team folder's
    // namespace, or in the member's own space.
    std::string Folder() { return GetParam().teamFolder ? "ns:" + NamespaceId("Projects") + "/d" : "/d"; }
};

TEST_P(SelectHeaders, OnEveryPageOfAListing) {
    Emulator().setSetting("page_size", value::number(2));
    for (int i = 0; i < 5; ++i) Emulator().putFile(GetParam().servicePath + "/f" + std::to_string(i), "x");
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(GetParam().folder, entries), Result::Success) << log_.All();
    EXPECT_EQ(entries.size(), 5u);
    const Journal journal = TakeJournal();
    EXPECT_EQ(journal.Requests("/2/files/list_folder/continue").size(), 2u);
    EXPECT_EQ(journal.Requests("/2/files/list_folder")[0].at("json").at("path").as_string(), Folder());
    ExpectHeaders(journal, 3);
}

// Three chunks of an upload with a name the argument header must escape:
// a throttled append waits, an append whose offset the service corrects
// goes on from there, and the finish commits the namespace path.
TEST_P(SelectHeaders, OnEveryRequestOfAnUploadAndTheDownload) {
    const std::string bytes = harness::PatternBytes(2 * dropboxtest::kChunk + 1000, 7);
    value throttle = value::object();
    throttle["path_regex"] = value::string("^/2/files/upload_session/append_v2$");
    throttle["retry_after"] = value::number(1);
    Emulator().control(web::http::methods::POST, "throttle", throttle);
    Emulator().queueFault(dropboxtest::Fault("^/2/files/upload_session/append_v2$", "commit_then_drop", 0, 1, 1));
    const std::wstring path = GetParam().folder + L"\\r\u00e9sum\u00e9.bin";
    ASSERT_EQ(Upload(path, bytes), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    const auto finish = journal.Requests(dropboxtest::kFinish);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(dropboxtest::Argument(finish[0]).at("commit").at("path").as_string(),
              Folder() + "/" + kName);
    EXPECT_NE(dropboxtest::Header(finish[0], "Dropbox-API-Arg").find("\\u00e9"), std::string::npos);
    EXPECT_GE(journal.Requests(dropboxtest::kAppend).size(), 4u) << "throttled, dropped, corrected, next";
    ExpectHeaders(journal, 5);
    const auto stored = Emulator().fileBytes(GetParam().servicePath + "/" + kName);
    EXPECT_TRUE(std::string(stored.begin(), stored.end()) == bytes);

    std::string back;
    ASSERT_EQ(Download(path, back), Result::EndOfData) << log_.All();
    EXPECT_TRUE(back == bytes);
    CFileAttributes attributes;
    ASSERT_EQ(Storage().GetElementAttributes(path, attributes), Result::Success) << log_.All();
    EXPECT_EQ(attributes.Size, bytes.size());
    EXPECT_EQ(Storage().DeleteFile(path), Result::Success) << log_.All();
    ExpectHeaders(TakeJournal(), 3);
}

INSTANTIATE_TEST_SUITE_P(Both, SelectHeaders, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

}  // namespace
