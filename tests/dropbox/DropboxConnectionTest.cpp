// Where the requests go: every constant endpoint to the test origin, and
// through the link's proxy when it names one.
#include "DropboxFixture.h"

#include <set>

#include "OxelLib/Strings.h"

using namespace dropboxtest;

namespace {

// Every request reaches the service through the proxy's tunnels (whose
// connections come from 127.0.0.2), however many of them one carries.
TEST_F(DropboxTest, RequestsTunnelThroughTheLinksProxy) {
    testsupport::ProxyProcess proxy(EMULATOR_SOURCE_DIR, "backup", "s3cret", "127.0.0.2");
    link_.Set(L"ProxyServer", L"127.0.0.1");
    link_.Set(L"ProxyPort", std::to_wstring(proxy.port()));
    link_.Set(L"ProxyUser", L"backup");
    link_.Set(L"ProxyPassword", L"s3cret");
    clearJournalAfterConstruction_ = false;
    ASSERT_EQ(Upload(L"proxied.bin", "through the proxy"), Result::Success) << log_.All();
    std::string back;
    EXPECT_EQ(Download(L"proxied.bin", back), Result::EndOfData) << log_.All();
    EXPECT_EQ(back, "through the proxy");

    std::size_t tunnels = 0;
    const web::json::value tunnelled = proxy.journal();
    for (const auto& entry : tunnelled.as_array()) {
        EXPECT_EQ(entry.at("type").as_string(), "tunnel");
        EXPECT_EQ(entry.at("target").as_string(), "127.0.0.1:" + std::to_string(Emulator().port()));
        tunnels += entry.at("status").as_integer() == 200;
    }
    EXPECT_GE(tunnels, 1u);
    // The token grant, the session start, the finish and the download.
    std::set<std::string> kinds;
    const Journal journal = TakeJournal();
    for (const auto& entry : journal.entries.as_array()) {
        EXPECT_EQ(entry.at("peer").as_string(), "127.0.0.2") << "arrived directly: " << entry.serialize();
        if (entry.has_string_field("target")) kinds.insert(entry.at("target").as_string());
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"token", "session", "upload", "download"}));
}

}  // namespace
