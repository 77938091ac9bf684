// The token request through the proxy. What is written back, passing
// failures of the token endpoint and refusals are the behaviour suite's
// (tests/conformance/TokensTest.cpp).
#include "YandexFixture.h"

#include "OxelLib/Strings.h"

using namespace yadisktest;

namespace {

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
