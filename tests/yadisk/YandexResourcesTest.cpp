// Listings, attributes in custom properties, folders and deletion.
#include "YandexFixture.h"

#include <algorithm>
#include <functional>

#include "OxelLib/Strings.h"

using namespace yadisktest;

namespace {

// The plug-in asks for pages of 1000; the service may hand out fewer, and
// the next page starts where the last one ended.
TEST_F(YandexDisk, ListingWalksEveryPageWithFoldersFirstInEachPage) {
    std::vector<std::pair<std::string, bool>> children;  // name, is folder; the emulator sorts by name
    for (int i = 0; i < 45; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "item%02d", i);
        const bool folder = i % 3 == 0;
        children.emplace_back(name, folder);
        if (folder) {
            Emulator().makeFolder(std::string("/many/") + name);
        } else {
            Emulator().putFile(std::string("/many/") + name, std::string(static_cast<std::size_t>(i), 'x'));
        }
    }
    struct Case {
        int pageCap;  // the most the service puts on a page; 0: what was asked
        std::vector<std::string> offsets;
    };
    for (const Case& c : {Case{20, {"0", "20", "40"}}, Case{7, {"0", "7", "14", "21", "28", "35", "42"}},
                          Case{0, {"0"}}}) {
        SCOPED_TRACE("page cap " + std::to_string(c.pageCap));
        Emulator().setSetting("max_limit", web::json::value::number(c.pageCap));
        Emulator().clearJournal();
        const std::size_t pageSize = c.pageCap > 0 ? static_cast<std::size_t>(c.pageCap) : children.size();
        std::vector<std::wstring> expected;
        for (std::size_t page = 0; page < children.size(); page += pageSize) {
            const auto from = children.begin() + static_cast<long>(page);
            const auto to = children.begin() + static_cast<long>(std::min(page + pageSize, children.size()));
            for (auto it = from; it != to; ++it) {
                if (it->second) expected.push_back(OxelLib::strings::UTF8toWstr(it->first));
            }
            for (auto it = from; it != to; ++it) {
                if (!it->second) expected.push_back(OxelLib::strings::UTF8toWstr(it->first));
            }
        }

        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(L"\\many", entries), Result::Success) << log_.All();

        std::vector<std::wstring> names;
        for (const auto& entry : entries) {
            names.push_back(entry.Name);
            if (entry.Attributes.IsDirectory()) {
                EXPECT_EQ(entry.Attributes.Attributes, FileAttributeBits::Directory);
            } else {
                EXPECT_EQ(entry.Attributes.Attributes, FileAttributeBits::Normal);
                EXPECT_EQ(entry.Attributes.Size, std::stoul(OxelLib::strings::WstrToUTF8(entry.Name.substr(4))));
                EXPECT_TRUE(entry.Attributes.ValidFields & ValidField::Size);
            }
        }
        EXPECT_EQ(names, expected);
        std::vector<std::string> offsets;
        for (const auto& get : TakeJournal().Requests("GET", "/v1/disk/resources")) {
            offsets.push_back(get.at("query").at("offset").as_string());
            EXPECT_EQ(get.at("query").at("path").as_string(), "/many");
            EXPECT_EQ(get.at("query").at("limit").as_string(), "1000");
        }
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST_F(YandexDisk, AnEmptyPathIsTheRoot) {
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();
    const auto gets = TakeJournal().Requests("GET", "/v1/disk/resources");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].at("query").at("path").as_string(), "/");
}

TEST_F(YandexDisk, TimesRoundTripThroughCustomProperties) {
    Emulator().putFile("/f.bin", std::string("12345"));
    CFileAttributes set;
    set.CreationTime = 1706745599;  // 2024-01-31 23:59:59 UTC
    set.ModificationTime = 0;
    set.ValidFields = ValidField::CreationTime | ValidField::ModificationTime;

    ASSERT_EQ(Storage().SetElementAttributes(L"f.bin", set), Result::Success) << log_.All();

    const auto properties = Emulator().customProperties("/f.bin");
    EXPECT_EQ(properties.at("created").as_string(), "20240131T235959");
    EXPECT_EQ(properties.at("modified").as_string(), "19700101T000000");
    CFileAttributes got;
    got.ValidFields = 0xF0;  // the upper bits are the host's
    ASSERT_EQ(Storage().GetElementAttributes(L"\\f.bin", got), Result::Success);
    EXPECT_EQ(got.CreationTime, 1706745599);
    EXPECT_EQ(got.ModificationTime, 0);
    EXPECT_EQ(got.Size, 5u);
    EXPECT_EQ(got.Attributes, FileAttributeBits::Normal);
    EXPECT_EQ(got.ValidFields & ValidField::LowFour,
              ValidField::CreationTime | ValidField::ModificationTime | ValidField::Size);
}

// The service's hashes of a file reach the host in the attribute texts, from
// the attributes and from a listing alike; folders have none.
TEST_F(YandexDisk, FileHashesComeWithAttributesAndListings) {
    Emulator().putFile("/h/f.bin", harness::PatternBytes(70000, 5));
    const auto info = Emulator().fileInfo("/h/f.bin");
    const std::wstring sha256 = L"sha256:" + OxelLib::strings::UTF8toWstr(info.at("sha256").as_string());
    const std::wstring md5 = L"md5:" + OxelLib::strings::UTF8toWstr(info.at("md5").as_string());
    ASSERT_EQ(sha256.size(), 7u + 64u);

    CFileAttributes attributes;
    ASSERT_EQ(Storage().GetElementAttributes(L"h\\f.bin", attributes), Result::Success) << log_.All();
    EXPECT_EQ(attributes.Text1, sha256);
    EXPECT_EQ(attributes.Text2, md5);

    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"h", entries), Result::Success) << log_.All();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().Attributes.Text1, sha256);
    EXPECT_EQ(entries.front().Attributes.Text2, md5);

    ASSERT_EQ(Storage().GetElementAttributes(L"h", attributes), Result::Success);
    EXPECT_TRUE(attributes.Text1.empty() && attributes.Text2.empty());
}

// The service computes a file's hashes after its upload: reads just after
// it lack them for a moment (here the next two), and the attributes wait
// for them, so that a host can verify what it has just sent.
TEST_F(YandexDisk, HashesThatComeAMomentAfterAnUploadAreWaitedFor) {
    const std::string bytes = harness::PatternBytes(70000, 6);
    Emulator().setSetting("late_metadata_reads", web::json::value::number(2));
    ASSERT_EQ(Upload(L"late.bin", bytes), Result::Success) << log_.All();
    Emulator().clearJournal();

    CFileAttributes attributes;
    ASSERT_EQ(Storage().GetElementAttributes(L"late.bin", attributes), Result::Success) << log_.All();
    EXPECT_EQ(attributes.Text1, L"sha256:" + OxelLib::strings::UTF8toWstr(Emulator().fileSha256("/late.bin")));
    const auto reads = TakeJournal().Requests("GET", "/v1/disk/resources");
    ASSERT_EQ(reads.size(), 3u);
    const auto gaps = Gaps(reads);
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], (1 << i) * kPauseScale) << i;

    // A file that never shows hashes is described after a few tries.
    Emulator().setSetting("late_metadata_reads", web::json::value::number(100));
    ASSERT_EQ(Upload(L"never.bin", bytes), Result::Success) << log_.All();
    Emulator().clearJournal();
    ASSERT_EQ(Storage().GetElementAttributes(L"never.bin", attributes), Result::Success) << log_.All();
    EXPECT_TRUE(attributes.Text1.empty() && attributes.Text2.empty());
    EXPECT_EQ(attributes.Size, bytes.size());
    EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources").size(), 4u);
}

// Only the host's check right after an upload waits for the hashes: a file
// that has none yet is described at once (one read) by a storage object
// that did not just upload it, by a second read after the first one waited,
// and once another upload came after it.
TEST_F(YandexDisk, FilesWithoutHashesYetAreDescribedAtOnceElsewhere) {
    const std::string bytes = harness::PatternBytes(70000, 7);
    Emulator().setSetting("late_metadata_reads", web::json::value::number(100));
    struct Case {
        const char* name;
        std::function<void()> before;  // after the upload of "a.bin", before its read
    };
    const Case cases[] = {
        {"read by another storage object", [&] { storage_.reset(); }},
        {"read a second time",
         [&] {
             CFileAttributes first;
             ASSERT_EQ(Storage().GetElementAttributes(L"a.bin", first), Result::Success) << log_.All();
         }},
        {"another file uploaded after it", [&] { ASSERT_EQ(Upload(L"b.bin", bytes), Result::Success) << log_.All(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Upload(L"a.bin", bytes), Result::Success) << log_.All();
        c.before();
        Emulator().clearJournal();

        CFileAttributes attributes;
        ASSERT_EQ(Storage().GetElementAttributes(L"a.bin", attributes), Result::Success) << log_.All();
        EXPECT_TRUE(attributes.Text1.empty() && attributes.Text2.empty());
        EXPECT_EQ(attributes.Size, bytes.size());
        EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources").size(), 1u);
    }
}

TEST_F(YandexDisk, OnlyTheSizeBitSendsNothing) {
    Emulator().putFile("/f.bin", std::string("1"));
    CFileAttributes set;
    set.Size = 99;
    set.ValidFields = ValidField::Size;
    EXPECT_EQ(Storage().SetElementAttributes(L"f.bin", set), Result::Success);
    EXPECT_TRUE(TakeJournal().Requests("PATCH", "/").empty());
}

TEST_F(YandexDisk, TimesThatAreNotBasicIsoAreLeftOut) {
    web::json::value properties = web::json::value::object();
    properties["created"] = web::json::value::string("2024-01-31T23:59:59Z");
    properties["modified"] = web::json::value::string("20240131T235959,25");
    Emulator().putFile("/f.bin", std::string("abc"), properties);
    CFileAttributes got;
    ASSERT_EQ(Storage().GetElementAttributes(L"f.bin", got), Result::Success);
    EXPECT_EQ(got.ValidFields & ValidField::LowFour, ValidField::ModificationTime | ValidField::Size);
    EXPECT_EQ(got.ModificationTime, 1706745599);
}

// A resource that appears late is waited for with doubling pauses.
TEST_F(YandexDisk, SettingAttributesWaitsForAResourceThatIsNotThereYet) {
    Emulator().putFile("/f.bin", std::string("1"));
    Emulator().queueFault(Fault("PATCH", kResources, "status", 404, 3));
    CFileAttributes set;
    set.ModificationTime = 86400;
    set.ValidFields = ValidField::ModificationTime;

    EXPECT_EQ(Storage().SetElementAttributes(L"f.bin", set), Result::Success) << log_.All();

    const auto patches = TakeJournal().Requests("PATCH", "/v1/disk/resources");
    ASSERT_EQ(patches.size(), 4u);
    const auto gaps = Gaps(patches);
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], (1 << i) * kPauseScale) << i;
    EXPECT_EQ(patches[0].at("json").at("custom_properties").at("modified").as_string(), "19700102T000000");
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 3u) << log_.All();
    for (const auto& line : lines) {
        EXPECT_EQ(line.severity, LogEvent::Notice);
        EXPECT_EQ(line.text.rfind(L"Yandex Disk: setting attributes failed, status code 404", 0), 0u) << line.text;
    }
}

TEST_F(YandexDisk, FolderWithMissingParentsIsCreatedLevelByLevel) {
    Emulator().makeFolder("/a");
    ASSERT_EQ(Storage().CreateFolder(L"\\a\\b\\c"), Result::Success) << log_.All();
    EXPECT_TRUE(Emulator().exists("/a/b/c"));
    std::vector<std::string> paths;
    for (const auto& put : TakeJournal().Requests("PUT", "/v1/disk/resources")) {
        paths.push_back(put.at("query").at("path").as_string());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/b/c", "a/", "a/b/", "a/b/c/"}));

    EXPECT_EQ(Storage().CreateFolder(L"a\\b"), Result::Success);  // exists already
    EXPECT_TRUE(log_.Lines().empty()) << log_.All();
}

// A name held by a file is no folder: creating one there, or below it,
// fails with a line that says so. A folder that exists stays a success.
TEST_F(YandexDisk, FolderWhereAFileHoldsTheNameFails) {
    Emulator().putFile("/f.bin", std::string("1"));
    Emulator().makeFolder("/d");
    const std::wstring heldByFile = L"Yandex Disk: directory creating failed: \"/f.bin\" is a file, not a folder";
    struct Case {
        const wchar_t* path;
        int expected;
        std::wstring line;  // "": nothing logged
    };
    for (const Case& c : {Case{L"d", Result::Success, L""}, Case{L"f.bin", Result::Failure, heldByFile},
                          Case{L"f.bin\\sub", Result::Failure, heldByFile},
                          Case{L"\\f.bin\\sub\\deeper", Result::Failure, heldByFile}}) {
        SCOPED_TRACE(OxelLib::strings::WstrToUTF8(c.path));
        log_.Clear();
        EXPECT_EQ(Storage().CreateFolder(c.path), c.expected);
        const auto lines = log_.Lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << log_.All();
        } else {
            ASSERT_EQ(lines.size(), 1u) << log_.All();
            EXPECT_EQ(lines[0].severity, LogEvent::Error);
            EXPECT_EQ(lines[0].text, c.line);
        }
    }
    EXPECT_EQ(Emulator().fileInfo("/f.bin").at("type").as_string(), "file");
    EXPECT_EQ(Emulator().fileBytes("/f.bin"), testsupport::Bytes{'1'});
}

// A conflict without a known error name: what holds the name decides.
TEST_F(YandexDisk, FolderConflictOfAnUnknownKindAsksWhatHoldsTheName) {
    Emulator().putFile("/f.bin", std::string("1"));
    Emulator().makeFolder("/d");
    web::json::value rule = Fault("PUT", kResources, "status", 409, -1);
    rule["body"] = web::json::value::object();
    rule["body"]["error"] = web::json::value::string("SomeOtherConflictError");
    Emulator().queueFault(rule);
    struct Case {
        const wchar_t* path;
        int expected;
        std::wstring line;
    };
    for (const Case& c :
         {Case{L"d", Result::Success, L""},
          Case{L"f.bin", Result::Failure, L"Yandex Disk: directory creating failed: \"/f.bin\" is a file, not a folder"},
          Case{L"gone", Result::Failure, L"Yandex Disk: directory creating failed, status code 409"}}) {
        SCOPED_TRACE(OxelLib::strings::WstrToUTF8(c.path));
        log_.Clear();
        EXPECT_EQ(Storage().CreateFolder(c.path), c.expected);
        if (c.line.empty()) {
            EXPECT_TRUE(log_.Lines().empty()) << log_.All();
        } else {
            EXPECT_TRUE(log_.Contains(c.line)) << log_.All();
        }
    }
}

// Deleting files and folders, missing ones too, is the behaviour suite's.
TEST_F(YandexDisk, DeletionIsPermanentAndAFolderCallDeletesAFile) {
    Emulator().putFile("/g.bin", std::string("2"));
    EXPECT_EQ(Storage().DeleteFolder(L"g.bin"), Result::Success);
    EXPECT_FALSE(Emulator().exists("/g.bin"));
    for (const auto& del : TakeJournal().Requests("DELETE", "/v1/disk/resources")) {
        EXPECT_EQ(del.at("query").at("permanently").as_string(), "yes");
    }
    Emulator().queueFault(Fault("DELETE", kResources, "status", 403));
    EXPECT_EQ(Storage().DeleteFile(L"x"), Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: deleting failed, status code 403")) << log_.All();
}

// The service answers in the language that the request asks for, Russian
// when it asks for none: the plug-in asks for the user's, English next.
TEST_F(YandexDisk, MessagesComeInTheUsersLanguage) {
    struct Case {
        const char* locale;
        const char* asked;  // Accept-Language
        const wchar_t* expected;
    } cases[] = {
        {"C", "en", L"Specified path \"disk:/missing\" doesn't exists."},
        {"en_GB.UTF-8", "en-GB", L"Specified path \"disk:/missing\" doesn't exists."},
        {"ru_RU.UTF-8", "ru-RU, en;q=0.5",
         L"\u0423\u043a\u0430\u0437\u0430\u043d\u043d\u043e\u0433\u043e \u043f\u0443\u0442\u0438"},
    };
    const char* kept = std::getenv("LC_ALL");
    const std::string before = kept != nullptr ? kept : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_ALL", c.locale, 1);
        log_.Clear();
        Emulator().clearJournal();
        EXPECT_NE(Upload(L"missing/file.txt", "bytes"), Result::Success);
        EXPECT_TRUE(log_.Contains(c.expected)) << log_.All();
        const auto entries = TakeJournal().entries.as_array();
        ASSERT_FALSE(entries.size() == 0);
        for (const auto& entry : entries) {
            ASSERT_TRUE(entry.at("headers").has_field("Accept-Language")) << entry.serialize();
            EXPECT_EQ(entry.at("headers").at("Accept-Language").as_string(), c.asked) << entry.serialize();
        }
    }
    if (kept != nullptr) {
        ::setenv("LC_ALL", before.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
}

}  // namespace
