// Construction, token renewal, retries of the service's answers and the
// proxy, all as the host sees them.
#include "YandexFixture.h"

#include <cpprest/asyncrt_utils.h>

#include <set>

#include "OxelLib/Strings.h"

using namespace yadisktest;

namespace {

TEST_F(YandexDisk, ConstructionRenewsTheStoredTokenAndStoresTheRotatedOne) {
    auto storage = MakeStorage();
    const auto refresh = Emulator().refreshTokens();
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_NE(refresh[0], "rt-initial");
    EXPECT_EQ(link_.Get(L"Password"), OxelLib::strings::UTF8toWstr(refresh[0]));
    const auto grants = TakeJournal().Requests("POST", "/token");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].at("form").at("grant_type").as_string(), "refresh_token");
}

TEST_F(YandexDisk, RefusedTokenAtConstructionLeavesTheEntryPoint) {
    link_.Set(L"Password", L"rt-revoked");
    EXPECT_ANY_THROW(MakeStorage());
}

TEST_F(YandexDisk, WithoutAStoredTokenRequestsCarryNoAuthorization) {
    link_.Set(L"Password", L"");
    CFileAttributes attributes;
    EXPECT_EQ(Storage().GetElementAttributes(L"x", attributes), Result::Failure);
    const auto gets = TakeJournal().Requests("GET", "/v1/disk/resources");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_FALSE(gets[0].at("headers").has_field("Authorization"));
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining file metadata failed, status code 401, description: ")) << log_.All();
}

struct ServiceUnavailable {
    int failures;
    int expectedResult;
    std::size_t expectedRequests;
};

// Seven trials with pauses of 1, 2, 4, ... seconds between them.
TEST_F(YandexDisk, UnavailableServiceIsRetriedWithDoublingPauses) {
    for (const auto& c : {ServiceUnavailable{3, Result::Success, 4}, ServiceUnavailable{-1, Result::Failure, 7}}) {
        Storage();
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        Emulator().queueFault(Fault("GET", kResources, "status", 503, c.failures));
        CFileAttributes attributes;

        EXPECT_EQ(Storage().GetElementAttributes(L"", attributes), c.expectedResult);

        const auto gets = TakeJournal().Requests("GET", "/v1/disk/resources");
        ASSERT_EQ(gets.size(), c.expectedRequests);
        const auto gaps = Gaps(gets);
        for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], (1 << i) * kPauseScale) << i;
        std::size_t notices = 0;
        for (const auto& line : log_.Lines()) {
            notices += line.severity == LogEvent::Notice && line.text == L"Yandex Disk: Status code 503. Trying again...";
        }
        EXPECT_EQ(notices, std::min<std::size_t>(c.expectedRequests - (c.expectedResult == Result::Success), 6));
        if (c.expectedResult == Result::Failure) {
            EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining file metadata failed, status code 503, description: "))
                << log_.All();
        }
    }
}

// The service sees each of the seven attempts once: the first goes on the
// connection the token grant kept alive, and none is sent again unseen.
TEST_F(YandexDisk, UnreachableServiceIsReportedAsANetworkError) {
    Emulator().queueFault(Fault("GET", kResources, "drop", 0, -1));
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"", entries), Result::Failure);
    EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources").size(), 7u) << log_.All();
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: Obtaining directory listing failed due to network error. ")) << log_.All();
}

class YandexThroughProxy : public YandexDisk {
protected:
    void UseProxy(const std::string& user, const std::string& password) {
        link_.Set(L"ProxyServer", L"127.0.0.1");
        link_.Set(L"ProxyPort", std::to_wstring(proxy_.port()));
        link_.Set(L"ProxyUser", OxelLib::strings::UTF8toWstr(user));
        link_.Set(L"ProxyPassword", OxelLib::strings::UTF8toWstr(password));
    }

    testsupport::ProxyProcess proxy_{EMULATOR_SOURCE_DIR, "backup", "s3cret"};
};

TEST_F(YandexThroughProxy, RequestsTunnelThroughTheProxyWithItsCredentials) {
    UseProxy("backup", "s3cret");
    Emulator().putFile("/f.bin", std::string("proxied"));
    std::string back;
    EXPECT_EQ(Download(L"f.bin", back), Result::EndOfData) << log_.All();
    EXPECT_EQ(back, "proxied");

    const auto journal = proxy_.journal();
    ASSERT_FALSE(journal.as_array().size() == 0);
    const std::string expected = "Basic " + utility::conversions::to_base64(std::vector<unsigned char>{
                                                'b', 'a', 'c', 'k', 'u', 'p', ':', 's', '3', 'c', 'r', 'e', 't'});
    // The download's redirect to the storage host goes through it too.
    const std::string api = "127.0.0.1:" + std::to_string(Emulator().port());
    const std::string storage = "127.0.0.1:" + std::to_string(StoragePort());
    std::set<std::string> targets;
    for (const auto& entry : journal.as_array()) {
        EXPECT_EQ(entry.at("type").as_string(), "tunnel");
        targets.insert(entry.at("target").as_string());
        EXPECT_EQ(entry.at("proxy_authorization").as_string(), expected);
    }
    EXPECT_EQ(targets, (std::set<std::string>{api, storage}));
}

// The token request goes through the proxy too, so a refusing proxy leaves
// the plug-in without a token: the entry point fails and nothing reaches
// the service.
TEST_F(YandexThroughProxy, WrongCredentialsAreRefusedByTheProxy) {
    UseProxy("backup", "wrong");
    Emulator().clearJournal();
    try {
        MakeStorage();
        ADD_FAILURE() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("407"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TakeJournal().entries.as_array().size(), 0u);
    const auto journal = proxy_.journal();
    ASSERT_FALSE(journal.as_array().size() == 0);
    for (const auto& entry : journal.as_array()) EXPECT_EQ(entry.at("status").as_integer(), 407);
}

// Port and credentials mean nothing without a server, and a user without a
// password sends no credentials.
TEST_F(YandexThroughProxy, IncompleteSettingsAreNotUsed) {
    UseProxy("backup", "");
    link_.Set(L"ProxyServer", L"");
    CFileAttributes attributes;
    EXPECT_EQ(Storage().GetElementAttributes(L"", attributes), Result::Success) << log_.All();
    EXPECT_TRUE(proxy_.journal().as_array().size() == 0);

    storage_.reset();
    UseProxy("backup", "");
    EXPECT_ANY_THROW(MakeStorage());
    const auto journal = proxy_.journal();
    ASSERT_FALSE(journal.as_array().size() == 0);
    EXPECT_TRUE(journal.as_array().at(0).at("proxy_authorization").is_null());
}

}  // namespace
