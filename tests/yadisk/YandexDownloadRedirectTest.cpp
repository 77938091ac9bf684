// Downloads whose link redirects, as the service's links do: the plug-in
// follows the redirect itself, streams every hop through its own buffer,
// and keeps the token to the origin it belongs to. The link names the
// downloader, another origin than the API's, as the service's links do.
#include "YandexFixture.h"

using namespace yadisktest;

namespace {

bool HasAuthorization(const web::json::value& entry) { return entry.at("headers").has_field("Authorization"); }

TEST_F(YandexDisk, RedirectedDownloadKeepsEveryByteAndTheTokenAtHome) {
    // A token on the downloader or the storage host fails the download.
    Emulator().setSetting("download_refuses_authorization", web::json::value::boolean(true));
    const std::string bytes = harness::PatternBytes(5u << 20, 9);
    Emulator().putFile("/f.bin", bytes);
    std::string back;

    EXPECT_EQ(Download(L"f.bin", back), Result::EndOfData) << log_.All();

    EXPECT_TRUE(back == bytes) << "got " << back.size() << " bytes";
    const Journal journal = TakeJournal();
    const auto links = journal.Requests("GET", "/download-target/");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].at("status").as_integer(), 302);
    EXPECT_EQ(links[0].at("port").as_integer(), StoragePort());
    EXPECT_FALSE(HasAuthorization(links[0])) << links[0].serialize();
    const auto stored = journal.Requests("GET", "/storage/");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("port").as_integer(), StoragePort());
    EXPECT_FALSE(HasAuthorization(stored[0])) << stored[0].serialize();
}

// A relative Location stays on the origin that answered (the
// downloader's), where no token goes.
TEST_F(YandexDisk, RelativeRedirectIsResolvedAgainstTheLink) {
    Emulator().setSetting("download_redirect", web::json::value::string("relative"));
    Emulator().putFile("/f.bin", std::string("relative bytes"));
    std::string back;

    EXPECT_EQ(Download(L"f.bin", back), Result::EndOfData) << log_.All();

    EXPECT_EQ(back, "relative bytes");
    const auto stored = TakeJournal().Requests("GET", "/storage/");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("port").as_integer(), StoragePort());
    EXPECT_FALSE(HasAuthorization(stored[0])) << stored[0].serialize();
}

struct RefusedRedirect {
    const char* name;
    web::json::value location;  // null: no Location header
    const wchar_t* reason;
    std::size_t requests;       // that reached the emulator
};

std::ostream& operator<<(std::ostream& out, const RefusedRedirect& c) { return out << c.name; }

class YandexRefusedRedirect : public YandexDisk, public ::testing::WithParamInterface<RefusedRedirect> {};

// The open fails, says why, and the handle's reads fail at once.
TEST_P(YandexRefusedRedirect, FailsTheOpenAndItsReads) {
    const RefusedRedirect& c = GetParam();
    Emulator().putFile("/f.bin", std::string("never read"));
    auto rule = Fault("GET", "^/(download-target/|loop)", "status", 302, -1);
    if (!c.location.is_null()) {
        web::json::value headers = web::json::value::object();
        std::string location = c.location.as_string();
        const auto port = location.find("STORAGE_PORT");
        if (port != std::string::npos) location.replace(port, 12, std::to_string(StoragePort()));
        headers["Location"] = web::json::value::string(location);
        rule["headers"] = headers;
    }
    Emulator().queueFault(rule);
    unsigned int handle = 0;

    EXPECT_EQ(Storage().OpenFile(L"f.bin", FileAccessMode::Read, handle), Result::Failure);

    EXPECT_TRUE(log_.Contains(std::wstring(L"Yandex Disk: redirect of a download from https://127.0.0.1:") +
                              std::to_wstring(StoragePort()) + L" not followed: " + c.reason))
        << log_.All();
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: file downloading failed, status code 302")) << log_.All();
    EXPECT_EQ(TakeJournal().Requests("GET", "/").size(), c.requests + 1);  // and the link itself
    EXPECT_EQ(ReadOnceWithin(handle, std::chrono::seconds(30)), Result::Failure) << "the read hangs";
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YandexRefusedRedirect,
    ::testing::Values(
        RefusedRedirect{"DowngradeToHttp", web::json::value::string("http://127.0.0.1:STORAGE_PORT/storage/x"),
                        L"it would leave https for http", 1},
        RefusedRedirect{"NoLocation", web::json::value::null(), L"the answer names no Location", 1},
        RefusedRedirect{"OtherScheme", web::json::value::string("ftp://127.0.0.1/f.bin"),
                        L"it leads to a scheme other than http and https", 1},
        RefusedRedirect{"EndlessLoop", web::json::value::string("/loop"), L"more than 10 redirects", 11}),
    [](const ::testing::TestParamInfo<RefusedRedirect>& info) { return std::string(info.param.name); });

// A body that ends early without a transport error (here a chunked body
// under a Content-Length for the whole file) must not pass for the file.
TEST_F(YandexDisk, BodyShorterThanAnnouncedFailsTheRead) {
    Emulator().putFile("/f.bin", harness::PatternBytes(200000, 5));
    auto rule = Fault("GET", kStorageTarget, "chunked_short");
    rule["after_bytes"] = web::json::value::number(120000);
    Emulator().queueFault(rule);
    std::string back;

    EXPECT_EQ(Download(L"f.bin", back), Result::Failure) << "got " << back.size() << " bytes";

    EXPECT_LE(back.size(), 120000u);
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: file downloading failed: the body ended after 120000 of 200000 bytes"))
        << log_.All();
}

}  // namespace
