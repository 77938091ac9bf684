// The folder cache: listings in pages, names held twice, what resolving a
// path costs, folders made along a path, and the service's time texts.
#include "GoogleFixture.h"

#include "OxelLib/Strings.h"

using namespace gdrivetest;

namespace {

using harness::EntryNames;

std::vector<web::json::value> Listings(const Journal& journal) {
    std::vector<web::json::value> listings;
    for (const auto& get : journal.Requests("GET", kFiles)) {
        if (get.at("path").as_string() == kFiles) listings.push_back(get);
    }
    return listings;
}

web::json::value Item(const std::string& parent, const std::string& name) {
    web::json::value item = web::json::value::object();
    item["parent"] = web::json::value::string(parent);
    item["name"] = web::json::value::string(name);
    return item;
}

// Pages of two; a name held by two files is the one the service gave first,
// and the second is shown after everything else (a path never leads to it,
// and the host says so); a name held by a folder and a file shows as both;
// the service's own documents and the trash stay out.
TEST_F(GoogleDrive, ListingReadsEveryPageAndShowsSecondItemsOfANameLast) {
    Emulator().makeFolder("/dir/b");
    Emulator().makeFolder("/dir/x");
    Emulator().putFile("/dir/a.txt", std::string(5, 'a'));
    Emulator().putFile("/dir/x", std::string(3, 'x'));
    Emulator().putFile("/dir/c.txt", std::string(1, 'c'));
    web::json::value twin = Item("/dir", "a.txt");
    twin["size"] = web::json::value::number(7);
    web::json::value document = Item("/dir", "notes");
    document["mimeType"] = web::json::value::string("application/vnd.google-apps.document");
    web::json::value trashed = Item("/dir", "old.txt");
    trashed["trashed"] = web::json::value::boolean(true);
    for (const auto& item : {twin, document, trashed}) Emulator().control(web::http::methods::POST, "items", item);
    Emulator().setSetting("page_limit", web::json::value::number(2));
    std::list<CFileInfo> entries;

    ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();

    EXPECT_EQ(EntryNames(entries), (std::vector<std::wstring>{L"b", L"x", L"a.txt", L"c.txt", L"x", L"a.txt"}));
    const std::vector<std::uint32_t> kinds = {16, 16, 128, 128, 128, 128};
    std::size_t i = 0;
    for (const auto& entry : entries) EXPECT_EQ(entry.Attributes.Attributes, kinds[i++]);
    EXPECT_EQ(std::next(entries.begin(), 2)->Attributes.Size, 5u) << "the first a.txt the service reported";
    const auto listings = Listings(TakeJournal());
    ASSERT_EQ(listings.size(), 4u) << "the root, then three pages of the folder";
    const auto dir = Items("/dir");
    ASSERT_EQ(dir.size(), 1u);
    for (std::size_t page = 1; page < listings.size(); ++page) {
        const auto& query = listings[page].at("query");
        EXPECT_EQ(query.at("q").as_string(),
                  "'" + dir[0].at("id").as_string() +
                      "' in parents and (trashed=false) and (mimeType contains "
                      "'application/vnd.google-apps.folder' or not mimeType contains 'application/vnd.google-apps.')");
        EXPECT_EQ(query.at("orderBy").as_string(), "folder,name");
        EXPECT_EQ(query.at("pageSize").as_string(), "1000");
        EXPECT_EQ(query.at("pageToken").as_string().empty(), page == 1) << page;
    }
}

// The service may answer a page with fewer items than asked for, even none,
// before the end of the list: only a page without a next token ends it.
TEST_F(GoogleDrive, EmptyPagesBeforeTheEndDoNotEndTheListing) {
    for (const char* name : {"/dir/a", "/dir/b", "/dir/c"}) Emulator().putFile(name, "x");
    Emulator().setSetting("page_limit", web::json::value::number(1));
    Emulator().setSetting("empty_pages", web::json::value::number(2));
    std::list<CFileInfo> entries;

    ASSERT_EQ(Storage().GetListing(L"dir", entries), Result::Success) << log_.All();

    EXPECT_EQ(EntryNames(entries), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(Emulator().control(web::http::methods::GET, "settings").at("empty_pages").as_integer(), 0)
        << "both empty pages were read";
}

// Each folder on a path is listed once while it stays listed.
TEST_F(GoogleDrive, PathsBelowAListedFolderCostNoFurtherListing) {
    Emulator().putFile("/a/b/one.bin", "1");
    Emulator().putFile("/a/b/two.bin", "22");
    CFileAttributes attributes;
    std::string bytes;

    ASSERT_EQ(Storage().GetElementAttributes(L"a\\b\\one.bin", attributes), Result::Success) << log_.All();
    EXPECT_EQ(attributes.Size, 1u);
    ASSERT_EQ(Storage().GetElementAttributes(L"a/b/two.bin", attributes), Result::Success);
    EXPECT_EQ(attributes.Size, 2u);
    // The service's hashes, for a host that checks what it restores.
    const auto stored = Emulator().fileInfo("/a/b/two.bin");
    EXPECT_EQ(attributes.Text1, OxelLib::strings::UTF8toWstr("sha256:" + stored.at("sha256").as_string()));
    EXPECT_EQ(attributes.Text2, OxelLib::strings::UTF8toWstr("md5:" + stored.at("md5").as_string()));
    EXPECT_EQ(Storage().GetElementAttributes(L"a\\b\\three.bin", attributes), Result::NotFound);
    EXPECT_EQ(Download(L"\\a\\b\\two.bin", bytes), Result::EndOfData) << log_.All();
    EXPECT_EQ(bytes, "22");

    EXPECT_EQ(Listings(TakeJournal()).size(), 3u) << "the root, a and b";
}

// A folder made by another client after its parent was listed is found:
// the parent is listed once more before the name counts as absent.
TEST_F(GoogleDrive, FolderMadeElsewhereAfterTheListingIsFound) {
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();
    Emulator().putFile("/later/f.bin", "abc");
    CFileAttributes attributes;

    ASSERT_EQ(Storage().GetElementAttributes(L"later\\f.bin", attributes), Result::Success) << log_.All();
    EXPECT_EQ(attributes.Size, 3u);
    ASSERT_EQ(Storage().CreateFolder(L"later"), Result::Success) << log_.All();
    EXPECT_EQ(Items("/later").size(), 1u) << "a second folder of the name";
    EXPECT_EQ(Storage().GetElementAttributes(L"nowhere\\f.bin", attributes), Result::NotFound);
}

// Missing folders are made top down; a second call finds them all.
TEST_F(GoogleDrive, CreateFolderMakesTheMissingOnesAlongThePath) {
    Emulator().makeFolder("/top");

    ASSERT_EQ(Storage().CreateFolder(L"top\\mid\\leaf"), Result::Success) << log_.All();
    const auto made = TakeJournal().Requests("POST", kFiles);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].at("json").at("name").as_string(), "mid");
    EXPECT_EQ(made[1].at("json").at("name").as_string(), "leaf");
    EXPECT_EQ(made[1].at("json").at("mimeType").as_string(), "application/vnd.google-apps.folder");
    EXPECT_EQ(Emulator().fileInfo("/top/mid/leaf").at("type").as_string(), "dir");

    Emulator().clearJournal();
    ASSERT_EQ(Storage().CreateFolder(L"top\\mid\\leaf"), Result::Success);
    EXPECT_TRUE(TakeJournal().entries.as_array().size() == 0) << "the folders are known";
}

// Gone already on the service (404): deleted, as far as the host knows.
TEST_F(GoogleDrive, DeletingWhatIsGoneAlreadySucceeds) {
    Emulator().putFile("/d/f.bin", "f");
    Emulator().makeFolder("/d/sub");
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"d", entries), Result::Success);
    Emulator().control(web::http::methods::DEL, "files?path=%2Fd%2Ff.bin");
    Emulator().control(web::http::methods::DEL, "files?path=%2Fd%2Fsub");

    EXPECT_EQ(Storage().DeleteFile(L"d\\f.bin"), Result::Success) << log_.All();
    EXPECT_EQ(Storage().DeleteFolder(L"d\\sub"), Result::Success) << log_.All();

    entries.clear();
    ASSERT_EQ(Storage().GetListing(L"d", entries), Result::Success);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(Storage().DeleteFile(L"d\\f.bin"), Result::NotFound);
}

// The alias "root" names the whole drive.
TEST_F(GoogleDrive, RootFolderIsNotDeleted) {
    Emulator().putFile("/keep.bin", "k");
    EXPECT_EQ(Storage().DeleteFolder(L""), Result::Failure);
    EXPECT_TRUE(Logged(LogEvent::Error, L"Google Drive: deleting folder failed: the root folder is not deleted"));
    EXPECT_TRUE(TakeJournal().Requests("DELETE", "").empty());
}

struct TimeCase {
    const char* text;
    bool valid;
    std::int64_t seconds;
};

// A time text that does not read leaves that time unset; the rest of the
// entry stands.
TEST_F(GoogleDrive, TimeTextsThatDoNotReadLeaveTheTimeUnset) {
    const TimeCase cases[] = {
        {"1970-01-02T00:00:00.000Z", true, 86400},
        {"2024-01-31T23:59:59.123Z", true, 1706745599},
        {"2024-01-31T23:59:59+01:00", true, 1706741999},
        {"1969-12-31T23:59:59Z", true, -1},
        {"2024-02-30T00:00:00.000Z", false, 0},
        {"2024-01-31T23:59:59.000", false, 0},
        {"2024-01-31 23:59:59Z", false, 0},
        {"yesterday", false, 0},
        {"", false, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        web::json::value item = Item("/t", "t" + std::to_string(i));
        item["size"] = web::json::value::number(1);
        item["reported_times"] = web::json::value::object();
        item["reported_times"]["modifiedTime"] = web::json::value::string(cases[i].text);
        Emulator().control(web::http::methods::POST, "items", item);
    }
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"t", entries), Result::Success) << log_.All();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const auto& entry : entries) {
        const TimeCase& c = cases[std::stoul(OxelLib::strings::WstrToUTF8(entry.Name).substr(1))];
        SCOPED_TRACE(c.text);
        EXPECT_EQ((entry.Attributes.ValidFields & ValidField::ModificationTime) != 0, c.valid);
        if (c.valid) {
            EXPECT_EQ(entry.Attributes.ModificationTime, c.seconds);
        }
        EXPECT_TRUE(entry.Attributes.ValidFields & ValidField::CreationTime);
        EXPECT_EQ(entry.Attributes.Size, 1u);
    }
}

// Only the modification time goes to the service, in its own form.
TEST_F(GoogleDrive, SetElementAttributesSendsTheModificationTime) {
    Emulator().putFile("/s/f.bin", "f");
    CFileAttributes times;
    times.CreationTime = 1706745599;
    times.ValidFields = ValidField::CreationTime;
    ASSERT_EQ(Storage().SetElementAttributes(L"s\\f.bin", times), Result::Success);
    EXPECT_TRUE(TakeJournal().Requests("PATCH", "").empty());

    times.ModificationTime = 86400;
    times.ValidFields |= ValidField::ModificationTime;
    ASSERT_EQ(Storage().SetElementAttributes(L"s\\f.bin", times), Result::Success) << log_.All();
    const auto patches = TakeJournal().Requests("PATCH", kFiles);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].at("json").serialize(), "{\"modifiedTime\":\"1970-01-02T00:00:00.000Z\"}");
    EXPECT_EQ(Emulator().fileInfo("/s/f.bin").at("modifiedTime").as_string(), "1970-01-02T00:00:00.000Z");
    CFileAttributes back;
    ASSERT_EQ(Storage().GetElementAttributes(L"s\\f.bin", back), Result::Success);
    EXPECT_EQ(back.ModificationTime, 86400);
    EXPECT_EQ(Storage().SetElementAttributes(L"s\\none.bin", times), Result::NotFound);
}

}  // namespace
