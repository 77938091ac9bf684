// The stored token as the host sees it: what is written back, passing
// failures of the token endpoint, and the token request through the proxy.
#include "YandexFixture.h"

#include "OxelLib/Strings.h"

using namespace yadisktest;

namespace {

using Write = std::pair<std::wstring, std::wstring>;

std::vector<Write> PasswordWrites(const harness::MapLink& link) {
    std::vector<Write> writes;
    for (const auto& write : link.Writes()) {
        if (write.first == L"Password") writes.push_back(write);
    }
    return writes;
}

std::size_t TokenRequests(const Journal& journal) { return journal.Requests("POST", "/token").size(); }

// The service may answer a renewal with a new refresh token, the same one
// (its tokens are kept while they have long to live) or none at all: the
// link is written only when the token is new, and never emptied.
struct RenewalAnswer {
    const char* name;  // of the test
    const char* option;
    bool rotates;
};
void PrintTo(const RenewalAnswer& c, std::ostream* out) { *out << c.name; }

class YandexRenewalAnswer : public YandexDisk, public ::testing::WithParamInterface<RenewalAnswer> {};

TEST_P(YandexRenewalAnswer, OnlyANewRefreshTokenIsWrittenToTheLink) {
    const RenewalAnswer& c = GetParam();
    harness::MapLink link{{L"Password", L"rt-initial"}};
    web::json::value options = web::json::value::object();
    options[c.option] = web::json::value::boolean(c.rotates);
    Emulator().setOAuth(options);

    // At construction, then on a 401 renewal.
    auto storage = harness::MakeStorage("yadisk_connector", &log_, &link);
    Emulator().expireAccessTokens();
    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();

    EXPECT_EQ(Emulator().oauthState().at("grants").as_integer(), 2);
    const auto refresh = Emulator().refreshTokens();
    ASSERT_EQ(refresh.size(), 1u);
    if (c.rotates) {
        ASSERT_EQ(PasswordWrites(link).size(), 2u);
        EXPECT_EQ(PasswordWrites(link).back().second, OxelLib::strings::UTF8toWstr(refresh[0]));
    } else {
        EXPECT_EQ(refresh[0], "rt-initial");
        EXPECT_TRUE(PasswordWrites(link).empty());
    }
    EXPECT_EQ(link.Get(L"Password"), OxelLib::strings::UTF8toWstr(refresh[0]));
}

INSTANTIATE_TEST_SUITE_P(Answers, YandexRenewalAnswer,
                         ::testing::Values(RenewalAnswer{"NewToken", "rotate", true},
                                           RenewalAnswer{"SameToken", "rotate", false},
                                           RenewalAnswer{"NoTokenInTheAnswer", "refresh_in_answer", false}),
                         [](const ::testing::TestParamInfo<RenewalAnswer>& info) { return std::string(info.param.name); });

// A passing failure of the token endpoint at construction is retried like
// any other request before the entry point gives up.
enum class TokenFault { Unavailable, DroppedConnection, Throttled };

web::json::value TokenEndpointFault(TokenFault fault) {
    switch (fault) {
        case TokenFault::Unavailable:
            return Fault("POST", "^/token$", "status", 503);
        case TokenFault::DroppedConnection:
            return Fault("POST", "^/token$", "drop");
        case TokenFault::Throttled:
            break;
    }
    web::json::value throttled = Fault("POST", "^/token$", "status", 429);
    throttled["headers"] = web::json::value::object();
    throttled["headers"]["Retry-After"] = web::json::value::string("1");
    return throttled;
}

std::string TokenFaultName(const ::testing::TestParamInfo<TokenFault>& info) {
    static const char* const names[] = {"Unavailable", "DroppedConnection", "Throttled"};
    return names[static_cast<int>(info.param)];
}

class YandexTokenFault : public YandexDisk, public ::testing::WithParamInterface<TokenFault> {};

TEST_P(YandexTokenFault, PassingFailureOfTheTokenEndpointAtConstructionIsRetried) {
    const TokenFault fault = GetParam();
    Emulator().clearJournal();
    log_.Clear();
    Emulator().queueFault(TokenEndpointFault(fault));

    harness::StoragePtr storage;
    ASSERT_NO_THROW(storage = MakeStorage()) << log_.All();

    EXPECT_EQ(TokenRequests(TakeJournal()), 2u);
    EXPECT_EQ(Emulator().oauthState().at("grants").as_integer(), 1);
    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Faults, YandexTokenFault,
                         ::testing::Values(TokenFault::Unavailable, TokenFault::DroppedConnection,
                                           TokenFault::Throttled),
                         TokenFaultName);

// A refusal is final: one request, and the entry point fails with the
// service's reason.
TEST_F(YandexDisk, RefusedTokenIsAskedForOnce) {
    link_.Set(L"Password", L"rt-revoked");
    Emulator().clearJournal();
    try {
        MakeStorage();
        ADD_FAILURE() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("invalid_grant"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TokenRequests(TakeJournal()), 1u);
    EXPECT_EQ(link_.Get(L"Password"), L"rt-revoked");
}

// A token endpoint reachable only through the proxy: the proxy's own
// connections come from 127.0.0.2, and the emulator drops the token
// requests that come from anywhere else.
class YandexTokenThroughProxy : public YandexDisk {
protected:
    void SetUp() override {
        YandexDisk::SetUp();
        link_.Set(L"ProxyServer", L"127.0.0.1");
        link_.Set(L"ProxyPort", std::to_wstring(proxy_.port()));
        web::json::value options = web::json::value::object();
        options["allowed_peers"] = web::json::value::array({web::json::value::string("127.0.0.2")});
        Emulator().setOAuth(options);
    }

    testsupport::ProxyProcess proxy_{EMULATOR_SOURCE_DIR, "", "", "127.0.0.2"};
};

// Every request, the grants' and the API's, reaches the service through the
// proxy (whose connections come from 127.0.0.2), however many of them a
// kept-alive tunnel carries.
TEST_F(YandexTokenThroughProxy, RenewalsGoThroughTheProxy) {
    auto storage = MakeStorage();
    Emulator().expireAccessTokens();
    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();

    const auto journal = TakeJournal();
    const auto tokens = journal.Requests("POST", "/token");
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto& request : tokens) EXPECT_EQ(request.at("status").as_integer(), 200);
    // The two grants and the two attribute requests.
    ASSERT_GE(journal.entries.size(), 4u);
    for (const auto& entry : journal.entries.as_array()) {
        EXPECT_EQ(entry.at("peer").as_string(), "127.0.0.2") << "arrived directly: " << entry.serialize();
    }
    std::size_t tunnels = 0;
    const web::json::value proxied = proxy_.journal();
    for (const auto& entry : proxied.as_array()) {
        tunnels += entry.at("type").as_string() == "tunnel" && entry.at("status").as_integer() == 200;
    }
    EXPECT_GE(tunnels, 1u);
}

}  // namespace
