// Items by path: addresses, listings in pages, time texts, folder creation
// that never replaces a folder, downloads through the service's redirect,
// and failure lines that show the request without its token.
#include "OneDriveFixture.h"

#include <functional>

#include "OxelLib/Strings.h"

using namespace onedrivetest;

namespace {

class Items : public OneDrive {
protected:
    // The regex of one item's address (as the plug-in sends it).
    std::string ItemPath(const std::string& encodedPath) const {
        return "^" + std::string(F().apiPrefix) + "/drive/root" + encodedPath + "$";
    }
};

// Names are percent-encoded one by one between "root:" and ":"; the root
// is the drive's root item.
TEST_P(Items, ItemsAreAddressedByPath) {
    Emulator().putFile("/My Files/a b(1).bin", std::string(10, 'x'));
    struct Case {
        const wchar_t* path;
        std::string address;
        std::uint32_t kind;
    };
    for (const Case& c : {Case{L"", "", FileAttributeBits::Directory},
                          Case{L"My Files\\", ":/My%20Files:", FileAttributeBits::Directory},
                          Case{L"\\My Files\\a b(1).bin", ":/My%20Files/a%20b%281%29.bin:", FileAttributeBits::Normal}}) {
        SCOPED_TRACE(OxelLib::strings::WstrToUTF8(c.path));
        Storage();
        Emulator().clearJournal();
        CFileAttributes attributes;
        ASSERT_EQ(Storage().GetElementAttributes(c.path, attributes), Result::Success) << log_.All();
        EXPECT_EQ(attributes.Attributes, c.kind);
        EXPECT_EQ(Requests("GET", ItemPath(c.address)).size(), 1u);
    }
}

// The service's order, folders and files mixed, over three pages linked
// by the service's own next links.
TEST_P(Items, ListingFollowsNextLinksOverThreePages) {
    Emulator().setSetting("page_size", web::json::value::number(2));
    Emulator().makeFolder("/list/a-folder");
    Emulator().putFile("/list/b.bin", std::string(3, 'b'));
    Emulator().makeFolder("/list/c-folder");
    Emulator().putFile("/list/d.bin", std::string(4, 'd'));
    Emulator().putFile("/list/e.bin", std::string(5, 'e'));
    std::list<CFileInfo> entries;

    ASSERT_EQ(Storage().GetListing(L"\\list", entries), Result::Success) << log_.All();

    std::vector<std::pair<std::wstring, std::uint32_t>> got;
    for (const auto& entry : entries) got.emplace_back(entry.Name, entry.Attributes.Attributes);
    const auto folder = FileAttributeBits::Directory;
    const auto file = FileAttributeBits::Normal;
    EXPECT_EQ(got, (std::vector<std::pair<std::wstring, std::uint32_t>>{
                       {L"a-folder", folder}, {L"b.bin", file}, {L"c-folder", folder}, {L"d.bin", file},
                       {L"e.bin", file}}));
    EXPECT_EQ(entries.back().Attributes.Size, 5u);
    const auto pages = Requests("GET", ItemPath(":/list:/children"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_FALSE(pages[0].at("query").has_field("$skiptoken"));
    // Large pages asked for; the service's bound decides.
    EXPECT_EQ(pages[0].at("query").at("$top").as_string(), "1000");
    EXPECT_EQ(pages[1].at("query").at("$skiptoken").as_string(), "2");
    EXPECT_EQ(pages[2].at("query").at("$skiptoken").as_string(), "4");
}

// A next link must name the page absolutely: the token goes only to the
// origins it belongs to, so a relative one ends the walk with a line.
TEST_P(Items, NextLinkThatIsNoAbsoluteAddressEndsTheListing) {
    Emulator().makeFolder("/list");
    web::json::value page = Fault("GET", ItemPath(":/list:/children"), "status", 200, 1);
    page["body"] = web::json::value::parse(
        std::string(R"({"value": [{"name": "a.bin", "size": 1, "file": {}}], "@odata.nextLink": ")") +
        F().apiPrefix + R"(/drive/root:/list:/children?$skiptoken=1"})");
    Emulator().queueFault(page);
    std::list<CFileInfo> entries;

    EXPECT_EQ(Storage().GetListing(L"\\list", entries), Result::Failure);

    EXPECT_EQ(Requests("GET", ItemPath(":/list:/children")).size(), 1u);
    const auto errors = Lines(LogEvent::Error);
    ASSERT_EQ(errors.size(), 1u) << log_.All();
    EXPECT_EQ(errors[0].rfind(Line(L"getting listing failed: the service named a next page that is no absolute "
                                   L"address: "),
                              0),
              0u)
        << errors[0];
}

// Time texts in every form the services write; a text that does not read
// as a time leaves the time unset.
TEST_P(Items, TimeTextsConvertWithAndWithoutFractions) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {{"2024-01-31T23:59:59Z", 1706745599},
                          {"2017-03-08T17:52:05.88Z", 1488995525},
                          {"2024-01-31T23:59:59.1234567Z", 1706745599},
                          {"2024-01-31T23:59:59", 1706745599},
                          {"2024-02-01T01:59:59+02:00", 1706745599},
                          {"1969-12-31T23:59:59Z", -1},
                          {"2024-02-30T00:00:00Z", std::nullopt},
                          {"31.01.2024 23:59:59", std::nullopt},
                          {"2024-01-31T23:59:59.Z", std::nullopt}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = "/times/f" + std::to_string(++n);
        web::json::value info = web::json::value::object();
        info["createdDateTime"] = web::json::value::string(c.text);
        info["lastModifiedDateTime"] = web::json::value::string(c.text);
        Emulator().putFile(name, std::string("x"), info);
        CFileAttributes attributes;

        ASSERT_EQ(Storage().GetElementAttributes(OxelLib::strings::UTF8toWstr(name), attributes), Result::Success)
            << log_.All();

        const int bits = ValidField::CreationTime | ValidField::ModificationTime;
        if (c.seconds) {
            EXPECT_EQ(attributes.ValidFields & bits, bits);
            EXPECT_EQ(attributes.CreationTime, *c.seconds);
            EXPECT_EQ(attributes.ModificationTime, *c.seconds);
        } else {
            EXPECT_EQ(attributes.ValidFields & bits, 0);
        }
        EXPECT_TRUE(attributes.ValidFields & ValidField::Size);
    }
    EXPECT_FALSE(log_.Contains(L"failed")) << log_.All();
}

TEST_P(Items, TimesAreSentAsIsoTexts) {
    Emulator().putFile("/t.bin", std::string("x"));
    CFileAttributes times;
    times.CreationTime = 0;
    times.ModificationTime = 1706745599;
    struct Case {
        std::uint8_t bits;
        const char* expected;
    };
    for (const Case& c : {Case{ValidField::CreationTime, R"({"createdDateTime":"1970-01-01T00:00:00.000Z"})"},
                          Case{ValidField::CreationTime | ValidField::ModificationTime,
                               R"({"createdDateTime":"1970-01-01T00:00:00.000Z",)"
                               R"("lastModifiedDateTime":"2024-01-31T23:59:59.000Z"})"}}) {
        Storage();
        Emulator().clearJournal();
        times.ValidFields = c.bits;
        ASSERT_EQ(Storage().SetElementAttributes(L"t.bin", times), Result::Success) << log_.All();
        const auto patches = Requests("PATCH", ItemPath(":/t.bin:"));
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0].at("json").at("fileSystemInfo"), web::json::value::parse(c.expected));
    }
}

// Every JSON body goes out as compact UTF-8 text with its members in name
// order, byte for byte as the service has always been sent it.
TEST_P(Items, JsonBodiesGoOutCompactInNameOrder) {
    Emulator().makeFolder("/backup");
    Emulator().putFile("/t.bin", std::string("x"));
    struct Case {
        const char* what;
        std::function<int(IBackupDataWrite&)> operation;
        std::string method;
        std::string path;
        std::string body;
    };
    CFileAttributes times;
    times.CreationTime = 0;
    times.ModificationTime = 1706745599;
    times.ValidFields = ValidField::CreationTime | ValidField::ModificationTime;
    const Case cases[] = {
        {"folder", [](IBackupDataWrite& s) { return s.CreateFolder(L"\\backup\\F\u00f6tter"); }, "POST",
         ItemPath(":/backup:/children"),
         "{\"@microsoft.graph.conflictBehavior\":\"fail\",\"folder\":{},\"name\":\"F\xc3\xb6tter\"}"},
        {"times", [&](IBackupDataWrite& s) { return s.SetElementAttributes(L"t.bin", times); }, "PATCH",
         ItemPath(":/t.bin:"),
         R"({"fileSystemInfo":{"createdDateTime":"1970-01-01T00:00:00.000Z",)"
         R"("lastModifiedDateTime":"2024-01-31T23:59:59.000Z"}})"},
        {"upload session",
         [this](IBackupDataWrite&) { return Upload(L"\\backup\\F\u00f6tter.bin", std::string(10, 'u')); }, "POST",
         ItemPath(":/backup/F%C3%B6tter.bin:/createUploadSession"),
         "{\"item\":{\"@microsoft.graph.conflictBehavior\":\"replace\",\"name\":\"F\xc3\xb6tter.bin\"}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage();
        Emulator().clearJournal();

        ASSERT_EQ(c.operation(Storage()), Result::Success) << log_.All();

        const auto sent = Requests(c.method, c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].at("body_sha256").as_string(),
                  testsupport::sha256Hex(testsupport::Bytes(c.body.begin(), c.body.end())))
            << "sent " << sent[0].at("json").serialize() << ", expected " << c.body;
        EXPECT_EQ(sent[0].at("headers").at("Content-Type").as_string().rfind("application/json", 0), 0u);
    }
}

// The existence check fails (503 three times): the creation that follows
// asks the service to fail on a name in use, so the folder and what it
// holds stay, and a file holding the name is reported.
TEST_P(Items, FolderCreationNeverReplacesWhatHoldsTheName) {
    struct Case {
        const char* name;
        bool file;
        int expected;
    };
    for (const Case& c : {Case{"held-by-folder", false, Result::Success}, Case{"held-by-file", true,
                                                                             Result::Failure}}) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name;
        const std::string inner = c.file ? path : path + "/inner.bin";
        Emulator().putFile(inner, std::string("kept"));
        Storage();
        Emulator().clearJournal();
        log_.Clear();
        Emulator().queueFault(Fault("GET", ItemPath(":" + path + ":"), "status", 503, 3));

        EXPECT_EQ(Storage().CreateFolder(OxelLib::strings::UTF8toWstr(c.name)), c.expected) << log_.All();

        EXPECT_EQ(Emulator().fileBytes(inner).size(), 4u) << "replaced";
        const auto posts = Requests("POST", ItemPath("/children"));
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].at("json").at("@microsoft.graph.conflictBehavior").as_string(), "fail");
        EXPECT_EQ(CountLines(LogEvent::Error, std::wstring(L"Cannot create directory. A file with the same name "
                                                           L"already exists ") +
                                                  OxelLib::strings::UTF8toWstr(c.name)),
                  c.file ? 1u : 0u)
            << log_.All();
    }
}

// One level at a time: a missing parent is the service's answer to give.
TEST_P(Items, CreatingAFolderInAMissingFolderFails) {
    EXPECT_EQ(Storage().CreateFolder(L"\\absent\\child"), Result::Failure);
    EXPECT_EQ(CountLines(LogEvent::Error, L"Cannot create folder /absent/child"), 1u) << log_.All();
    EXPECT_EQ(Emulator().fileInfo("/absent"), web::json::value::null());
}

// The content address answers with a redirect to a pre-authenticated
// address on another host, which gets the request without the token.
TEST_P(Items, DownloadFollowsTheRedirectWithoutTheToken) {
    const std::string content = harness::PatternBytes(300000, 3);
    Emulator().putFile("/d.bin", content);
    std::string back;

    ASSERT_EQ(Download(L"d.bin", back), Result::EndOfData) << log_.All();

    EXPECT_TRUE(back == content);
    const auto link = Requests("GET", ItemPath(":/d.bin:/content"));
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].at("status").as_integer(), 302);
    EXPECT_TRUE(link[0].at("headers").has_field("Authorization"));
    const auto bytes = Requests("GET", kDownloadUrl);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_FALSE(bytes[0].at("headers").has_field("Authorization"));
    EXPECT_NE(bytes[0].at("port").as_integer(), Emulator().port());
}

// A failed request is logged in three lines and the request itself, as it
// went out with its token masked: an item of the API, a next page named by
// an absolute link, a download's content address. Its token, and any
// other, never reaches the log.
TEST_P(Items, FailureLinesShowTheRequestWithoutItsToken) {
    Emulator().setSetting("page_size", web::json::value::number(2));
    for (const char* name : {"/list/a.bin", "/list/b.bin", "/list/c.bin"}) Emulator().putFile(name, std::string("l"));
    Emulator().putFile("/d.bin", std::string("d"));
    const std::string api = Emulator().origin() + F().apiPrefix;
    struct Case {
        const char* what;
        std::string failing;  // path regex of the request that fails
        int goodOnes;         // sent well before it fails
        std::function<int()> operation;
        std::wstring first;
        std::wstring status;
        std::string request;
    };
    const std::wstring unspecified = L" failed, status code 500, description: An unspecified error has occurred.";
    const Case cases[] = {
        {"item", ItemPath(":/x:"), 0,
         [this] {
             CFileAttributes attributes;
             return Storage().GetElementAttributes(L"x", attributes);
         },
         L"Cannot get element attributes x", L"obtaining file metadata" + unspecified,
         api + "/drive/root:/x:?$select=name,size,folder,file,fileSystemInfo\r\n"},
        {"next page", ItemPath(":/list:/children"), 1,
         [this] {
             std::list<CFileInfo> entries;
             return Storage().GetListing(L"\\list", entries);
         },
         L"Cannot get listing /list", L"obtaining directory listing" + unspecified,
         // A name that speaks of a token is masked, a page's cursor too.
         api + "/drive/root:/list:/children?$select=name,size,folder,file,fileSystemInfo&$top=1000&$skiptoken=***\r\n"},
        {"download", ItemPath(":/d.bin:/content"), 0,
         [this] {
             std::string back;
             return Download(L"d.bin", back);
         },
         L"Cannot download file d.bin", L"file downloading" + unspecified, api + "/drive/root:/d.bin:/content\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage();
        log_.Clear();
        Emulator().clearFaults();
        Emulator().queueFault(Fault("GET", c.failing, "status", 500, -1, c.goodOnes));

        EXPECT_EQ(c.operation(), Result::Failure);

        std::vector<std::wstring> errors;
        for (const auto& line : log_.Lines()) {
            if (line.severity == LogEvent::Error) errors.push_back(line.text);
        }
        ASSERT_EQ(errors.size(), 3u) << log_.All();
        EXPECT_EQ(errors[0], c.first);
        EXPECT_EQ(errors[1], Line(c.status));
        const std::wstring request = L"GET " + OxelLib::strings::UTF8toWstr(c.request);
        EXPECT_EQ(errors[2].substr(0, request.size()), request);
        EXPECT_NE(errors[2].find(L"Authorization: Bearer ***"), std::wstring::npos) << errors[2];
    }

    const web::json::value state = Emulator().oauthState();
    std::vector<std::string> secrets{OxelLib::strings::WstrToUTF8(link_.Get(L"Password")), ONEDRIVE_CLIENT_SECRET};
    for (const auto& token : state.at("access_tokens").as_array()) secrets.push_back(token.as_string());
    ASSERT_GE(secrets.size(), 3u);
    for (const auto& line : log_.Lines()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(OxelLib::strings::WstrToUTF8(line.text).find(secret), std::string::npos) << secret;
        }
    }
}

ONEDRIVE_FLAVOURS(Items);

}  // namespace
