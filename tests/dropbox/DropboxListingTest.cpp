// Listings in pages: "list_folder", then "list_folder/continue" with the
// cursor of the page before, while the service has more.
#include "DropboxFixture.h"

#include <set>

using namespace dropboxtest;

namespace {

using web::json::value;

using harness::EntryNames;

TEST_F(DropboxTest, PagesAreFollowedWithFoldersFirstInEachPage) {
    Emulator().setSetting("page_size", value::number(2));
    Emulator().putFile("/L/a.txt", std::string("1"));
    Emulator().makeFolder("/L/B");
    Emulator().putFile("/L/c.txt", std::string("22"));
    Emulator().makeFolder("/L/D");
    Emulator().putFile("/L/e.txt", std::string("333"));

    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"L", entries), Result::Success) << log_.All();
    EXPECT_EQ(EntryNames(entries), (std::vector<std::wstring>{L"B", L"a.txt", L"D", L"c.txt", L"e.txt"}));
    EXPECT_EQ(entries.back().Attributes.Size, 3u);

    const Journal journal = TakeJournal();
    const auto first = journal.Requests("/2/files/list_folder");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].at("path").as_string(), "/2/files/list_folder");
    EXPECT_EQ(first[0].at("json").serialize(),
              "{\"include_deleted\":false,\"include_media_info\":false,\"limit\":2000,\"path\":\"/L\","
              "\"recursive\":false}");
    std::set<std::string> cursors;
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].at("path").as_string(), "/2/files/list_folder/continue");
        cursors.insert(first[i].at("json").at("cursor").as_string());
    }
    EXPECT_EQ(cursors.size(), 2u) << "each page goes on from the cursor of the page before";
}

// The host names the root "" or "\"; the service's name for it is "" (it
// refuses "/").
TEST_F(DropboxTest, TheRootListsTheAccountsTopFolders) {
    Emulator().makeFolder("/Top");
    Emulator().putFile("/top.txt", std::string("t"));
    for (const std::wstring root : {L"", L"\\", L"/"}) {
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(root, entries), Result::Success) << log_.All();
        EXPECT_EQ(EntryNames(entries), (std::vector<std::wstring>{L"Top", L"top.txt"}));
    }
    for (const auto& request : TakeJournal().Requests("/2/files/list_folder")) {
        EXPECT_EQ(request.at("json").at("path").as_string(), "");
    }
}

TEST_F(DropboxTest, CursorThatTheServiceResetFailsTheListing) {
    Emulator().setSetting("page_size", value::number(1));
    Emulator().makeFolder("/R/a");
    Emulator().makeFolder("/R/b");
    value rule = Fault("/2/files/list_folder/continue", "status", 409);
    rule["body"] = value::parse(R"({"error_summary": "reset/...", "error": {".tag": "reset"}})");
    Emulator().queueFault(rule);
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"R", entries), Result::Failure);
    EXPECT_EQ(EntryNames(entries), std::vector<std::wstring>{L"a"}) << "the first page stays";
    EXPECT_EQ(Lines(LogEvent::Error),
              std::vector<std::wstring>{L"Dropbox: obtaining directory listing failed, error code: reset"});
}

// A service that names the same cursor again would be asked for the same
// pages for ever.
TEST_F(DropboxTest, CursorNamedTwiceEndsTheListing) {
    value page = value::parse(R"({"entries": [{".tag": "folder", "name": "x", "id": "id:x"}],
                                  "cursor": "again", "has_more": true})");
    value rule = Fault("/2/files/list_folder(/continue)?$", "status", 200, 3);
    rule["body"] = page;
    Emulator().queueFault(rule);
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"any", entries), Result::Failure);
    EXPECT_EQ(TakeJournal().Requests("/2/files/list_folder").size(), 2u);
    EXPECT_EQ(Lines(LogEvent::Error),
              std::vector<std::wstring>{
                  L"Dropbox: obtaining directory listing failed: the service named the same cursor twice"});
}

}  // namespace
