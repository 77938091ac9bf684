// The team's tree: the virtual folders, where each path goes, and what
// happens to a path that goes nowhere.
#include "BusinessFixture.h"

using namespace biztest;

namespace {

using web::json::value;

std::size_t FilesCalls(const Journal& journal) { return journal.Requests("/2/files/").size(); }

// The root, both top-level folders, a team folder's and a member's own
// entry: folders without size or times, known without a files call.
TEST_F(BusinessTest, VirtualFoldersAreFoldersWithoutSizeOrTimes) {
    Emulator().makeFolder("/Team Folders/Projects");
    Storage();
    TakeJournal();
    for (const std::wstring path : {L"", L"\\", L"Team Folders", L"Members Folders", L"Team Folders\\Projects",
                                    L"Members Folders\\member@team.example", L"\\Members Folders\\admin@team.example\\"}) {
        CFileAttributes attributes;
        attributes.ValidFields = 0xFF;
        ASSERT_EQ(Storage().GetElementAttributes(path, attributes), Result::Success) << path << "\n" << log_.All();
        EXPECT_EQ(attributes.Attributes, FileAttributeBits::Directory) << path;
        EXPECT_EQ(attributes.ValidFields & ValidField::LowFour, 0) << path;
    }
    std::list<CFileInfo> root;
    ASSERT_EQ(Storage().GetListing(L"", root), Result::Success);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.front().Name, L"Team Folders");
    EXPECT_EQ(root.back().Name, L"Members Folders");
    for (const auto& entry : root) EXPECT_EQ(entry.Attributes.Attributes, FileAttributeBits::Directory);
    EXPECT_EQ(TakeJournal().entries.size(), 0u) << "nothing is asked of the service";

    // Nor are they deleted: a team folder or a member's whole space goes
    // no other way than by the team's own tools.
    for (const std::wstring path : {L"", L"Team Folders", L"Members Folders", L"Team Folders\\Projects",
                                    L"Members Folders\\member@team.example"}) {
        EXPECT_EQ(Storage().DeleteFolder(path), Result::Failure) << path;
    }
    EXPECT_EQ(FilesCalls(TakeJournal()), 0u);
    EXPECT_TRUE(Emulator().fileInfo("/Team Folders/Projects").is_object());
}

// Paths that name nobody fail with a line and send no files call at all:
// not to nobody, and not into the administrator's own space.
TEST_F(BusinessTest, PathsThatGoNowhereFailWithoutAFilesCall) {
    Emulator().makeFolder("/Members Folders/admin@team.example/Unknown");
    Storage();
    struct Case {
        const wchar_t* path;
        const wchar_t* named;  // in the line
    };
    const Case cases[] = {
        {L"Members Folders\\nobody@team.example\\a.bin", L"nobody@team.example"},
        {L"Team Folders\\Unknown\\a.bin", L"Unknown"},
        {L"Elsewhere\\a.bin", L"Team Folders"},
        {L"Members Folders\\a.bin", L"Members Folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TakeJournal();
        log_.Clear();
        std::string bytes;
        EXPECT_EQ(Upload(c.path, "x"), Result::Failure);
        EXPECT_EQ(Download(c.path, bytes), Result::Failure);
        EXPECT_EQ(Storage().DeleteFile(c.path), Result::Failure);
        EXPECT_TRUE(log_.Contains(c.named)) << log_.All();
        EXPECT_EQ(FilesCalls(TakeJournal()), 0u);
    }
    // A member unknown even after the members were loaded again.
    const std::wstring nobody = L"Members Folders\\nobody@team.example\\d";
    std::list<CFileInfo> entries;
    CFileAttributes attributes;
    EXPECT_EQ(Storage().GetListing(nobody, entries), Result::Failure);
    EXPECT_EQ(Storage().GetElementAttributes(nobody, attributes), Result::Failure);
    EXPECT_EQ(Storage().CreateFolder(nobody), Result::Failure);
    EXPECT_EQ(Storage().GetListing(L"Elsewhere", entries), Result::Failure);
    const Journal journal = TakeJournal();
    EXPECT_EQ(FilesCalls(journal), 0u);
    EXPECT_GE(journal.Requests("/2/team/members/list_v2").size(), 1u);
    EXPECT_EQ(Emulator().fileInfo("/Members Folders/admin@team.example/Unknown").at("children").as_array().size(), 0u);
}

// A team folder that does not exist is missing (it can be made); nothing
// else lies in the root.
TEST_F(BusinessTest, AMissingTeamFolderIsNotFound) {
    CFileAttributes attributes;
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetElementAttributes(L"Team Folders\\Absent", attributes), Result::NotFound);
    EXPECT_EQ(Storage().GetElementAttributes(L"Team Folders\\Absent\\x", attributes), Result::NotFound);
    EXPECT_EQ(Storage().GetListing(L"Team Folders\\Absent", entries), Result::NotFound);
    EXPECT_EQ(Storage().GetElementAttributes(L"Elsewhere", attributes), Result::NotFound);
    EXPECT_EQ(FilesCalls(TakeJournal()), 0u);
}

// A new team folder is made by the team call, then the folder below it in
// its namespace as the admin.
TEST_F(BusinessTest, CreatingBelowANewTeamFolderMakesTheTeamFolderFirst) {
    Storage();
    TakeJournal();
    ASSERT_EQ(Storage().CreateFolder(L"Team Folders\\New\\Sub"), Result::Success) << log_.All();
    const Journal journal = TakeJournal();
    const auto create = journal.Requests("/2/team/team_folder/create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].at("json").serialize(), "{\"name\":\"New\",\"sync_setting\":\"not_synced\"}");
    const auto folder = journal.Requests("/2/files/create_folder");
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].at("json").at("path").as_string(), "ns:" + NamespaceId("New") + "/Sub");
    EXPECT_EQ(dropboxtest::Header(folder[0], kSelectAdmin), MemberId(kAdminEmail));
    EXPECT_EQ(Emulator().fileInfo("/Team Folders/New/Sub").at("type").as_string(), "dir");
}

// A team folder that exists is no failure, whether the table knew it or
// the service says so.
TEST_F(BusinessTest, ATeamFolderThatExistsIsMadeAlready) {
    Emulator().makeFolder("/Team Folders/Old");
    ASSERT_EQ(Storage().CreateFolder(L"Team Folders\\Old"), Result::Success) << log_.All();
    EXPECT_EQ(Storage().CreateFolder(L"Team Folders\\old"), Result::Success) << log_.All();
    EXPECT_TRUE(TakeJournal().Requests("/2/team/team_folder/create").empty());

    // Made by someone else while the first reload did not show it yet.
    Emulator().makeFolder("/Team Folders/Race");
    value empty = value::object();
    empty["namespaces"] = value::array();
    empty["cursor"] = value::string("c");
    empty["has_more"] = value::boolean(false);
    value rule = dropboxtest::Fault("^/2/team/namespaces/list$", "status", 200);
    rule["body"] = empty;
    Emulator().queueFault(rule);
    ASSERT_EQ(Storage().CreateFolder(L"Team Folders\\Race\\x"), Result::Success) << log_.All();
    const Journal journal = TakeJournal();
    const auto create = journal.Requests("/2/team/team_folder/create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(dropboxtest::Status(create[0]), 409);
    EXPECT_TRUE(Errors().empty()) << log_.All();
    EXPECT_EQ(Emulator().fileInfo("/Team Folders/Race/x").at("type").as_string(), "dir");
}

// A member's space lists what is the member's; the team folders mounted in
// it are under "Team Folders" already. A shared folder of another id
// stays.
TEST_F(BusinessTest, AMembersSpaceLeavesOutMountedTeamFolders) {
    Emulator().makeFolder("/Team Folders/Projects");
    Emulator().makeFolder("/Members Folders/member@team.example/Docs");
    Storage();
    TakeJournal();
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"Members Folders\\member@team.example", entries), Result::Success)
        << log_.All();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().Name, L"Docs");
    const auto listed = TakeJournal().Requests("/2/files/list_folder");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("json").at("path").as_string(), "");
    EXPECT_EQ(dropboxtest::Header(listed[0], kSelectUser), MemberId(kMemberEmail));

    // Known by another id: not the team folder of that name.
    const auto id = NamespaceId("Projects");
    value changed = value::object();
    changed["entries"] = value::array();
    value mount = value::object();
    mount[".tag"] = value::string("folder");
    mount["name"] = value::string("Projects");
    mount["shared_folder_id"] = value::string(id + "0");
    changed["entries"][0] = mount;
    changed["cursor"] = value::string("c");
    changed["has_more"] = value::boolean(false);
    value rule = dropboxtest::Fault("^/2/files/list_folder$", "status", 200);
    rule["body"] = changed;
    Emulator().queueFault(rule);
    entries.clear();
    ASSERT_EQ(Storage().GetListing(L"Members Folders\\member@team.example", entries), Result::Success)
        << log_.All();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().Name, L"Projects");
}

}  // namespace
