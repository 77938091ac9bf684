// The team's tables: namespaces and members in pages, loaded when the
// storage object is made and again when a name is missed.
#include <algorithm>

#include "BusinessFixture.h"

using namespace biztest;

namespace {

using web::json::value;

using harness::EntryNames;

// Over several pages, each going on from the cursor of the one before;
// member homes and other namespaces are no team folders; no team call
// names a member.
TEST_F(BusinessTest, TablesComeOverSeveralPages) {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) Emulator().makeFolder(std::string("/Team Folders/") + name);
    AddMember("third@team.example");
    Emulator().setSetting("team_page_size", value::number(1));
    Storage();
    const Journal journal = TakeJournal();
    EXPECT_EQ(journal.Requests("/2/team/namespaces/list").size(), 6u) << "3 team folders and 3 homes";
    EXPECT_EQ(journal.Requests("/2/team/members/list").size(), 3u);
    const auto first = journal.Requests("/2/team/members/list_v2");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("json").serialize(), "{\"include_removed\":false,\"limit\":1000}");
    for (const auto& entry : journal.entries.as_array()) {
        EXPECT_EQ(dropboxtest::Header(entry, kSelectUser), "") << entry.at("path").as_string();
        EXPECT_EQ(dropboxtest::Header(entry, kSelectAdmin), "") << entry.at("path").as_string();
    }

    std::list<CFileInfo> folders, members;
    ASSERT_EQ(Storage().GetListing(L"Team Folders", folders), Result::Success) << log_.All();
    EXPECT_EQ(EntryNames(folders), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
    ASSERT_EQ(Storage().GetListing(L"Members Folders", members), Result::Success) << log_.All();
    EXPECT_EQ(EntryNames(members),
              (std::vector<std::wstring>{L"admin@team.example", L"member@team.example", L"third@team.example"}));
    for (const auto& entry : folders) EXPECT_TRUE(entry.Attributes.IsDirectory());
}

// A link that holds an access token (from the app console): the team's
// tables are loaded with it, as every later call is, and nothing goes out
// without credentials.
TEST_F(BusinessTest, TablesAreLoadedWithAStoredAccessToken) {
    Emulator().makeFolder("/Team Folders/Projects");
    Emulator().seedAccessToken("sl.team-console-token");
    link_.Set(L"Password", L"sl.team-console-token");
    std::list<CFileInfo> folders;
    ASSERT_EQ(Storage().GetListing(L"Team Folders", folders), Result::Success) << log_.All();
    EXPECT_EQ(EntryNames(folders), (std::vector<std::wstring>{L"Projects"}));
    ASSERT_EQ(Upload(L"Team Folders/Projects/plan.txt", "plan"), Result::Success) << log_.All();
    const Journal journal = TakeJournal();
    EXPECT_FALSE(journal.Requests("/2/team/").empty());
    for (const auto& call : journal.Requests("/2/")) {
        EXPECT_EQ(dropboxtest::Header(call, "Authorization"), "Bearer sl.team-console-token") << call.serialize();
    }
    EXPECT_EQ(link_.Get(L"Password"), L"sl.team-console-token");
}

// The service warns that a namespace may come twice.
TEST_F(BusinessTest, DuplicateNamespacesAppearOnce) {
    Emulator().makeFolder("/Team Folders/Projects");
    Emulator().makeFolder("/Team Folders/Archive");
    Emulator().setSetting("duplicate_namespaces", value::boolean(true));
    Emulator().setSetting("team_page_size", value::number(2));
    std::list<CFileInfo> folders;
    ASSERT_EQ(Storage().GetListing(L"Team Folders", folders), Result::Success) << log_.All();
    EXPECT_EQ(EntryNames(folders), (std::vector<std::wstring>{L"Projects", L"Archive"}));
}

// A listing that breaks off replaces nothing: the team folders known
// before are still reached.
TEST_F(BusinessTest, ARefreshThatBreaksOffKeepsTheTable) {
    Emulator().makeFolder("/Team Folders/Kept");
    Emulator().makeFolder("/Team Folders/Other");
    Emulator().setSetting("team_page_size", value::number(1));
    Storage();
    Emulator().queueFault(dropboxtest::Fault("^/2/team/namespaces/list/continue$", "status", 400));
    std::list<CFileInfo> folders;
    EXPECT_EQ(Storage().GetListing(L"Team Folders", folders), Result::Failure);
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(Upload(L"Team Folders\\Kept\\a.bin", "kept"), Result::Success) << log_.All();
    const auto bytes = Emulator().fileBytes("/Team Folders/Kept/a.bin");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
}

// Without a credential the object is made without asking the service;
// the root is still there, and what needs the service fails and says so.
TEST_F(BusinessTest, WithoutACredentialTheObjectIsStillMade) {
    link_.Set(L"Password", L"");
    std::list<CFileInfo> root;
    ASSERT_EQ(Storage().GetListing(L"", root), Result::Success);
    EXPECT_EQ(EntryNames(root), (std::vector<std::wstring>{L"Team Folders", L"Members Folders"}));
    EXPECT_EQ(TakeJournal().entries.size(), 0u);
    std::list<CFileInfo> folders;
    EXPECT_EQ(Storage().GetListing(L"Team Folders", folders), Result::Failure);
    EXPECT_FALSE(Errors().empty());
    for (const auto& line : Errors()) EXPECT_EQ(line.rfind(L"DropboxBusiness: ", 0), 0u) << line;
}

// A member who joined after the tables were loaded is found by loading
// the members again, and the call names their id.
TEST_F(BusinessTest, AMemberWhoJoinedLaterIsFoundOnAReload) {
    Storage();
    const std::string id = AddMember("late@team.example");
    TakeJournal();
    ASSERT_EQ(Upload(L"Members Folders\\late@team.example\\x.bin", "late"), Result::Success) << log_.All();
    const Journal journal = TakeJournal();
    EXPECT_EQ(journal.Requests("/2/team/members/list_v2").size(), 1u);
    const auto finish = journal.Requests(dropboxtest::kFinish);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(dropboxtest::Header(finish[0], kSelectUser), id);
    EXPECT_EQ(Emulator().fileBytes("/Members Folders/late@team.example/x.bin").size(), 4u);
}

}  // namespace
