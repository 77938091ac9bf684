// The stored token: "Password" holds the refresh token of an offline
// sign-in; access tokens are fetched from it when needed, and the service
// sends no new refresh token, so the stored one stays.
#include "DropboxFixture.h"

#include <filesystem>
#include <fstream>

#include "HostProcess.h"
#include "OxelLib/Strings.h"

using namespace dropboxtest;

namespace {

std::size_t PasswordWrites(const harness::MapLink& link) {
    std::size_t writes = 0;
    for (const auto& write : link.Writes()) writes += write.first == L"Password";
    return writes;
}

TEST_F(DropboxTest, AccessTokenIsFetchedBeforeTheFirstCallAndRenewedWhenItExpires) {
    Storage();
    EXPECT_TRUE(TakeJournal().entries.as_array().size() == 0) << "construction sends nothing";

    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();
    Emulator().expireAccessTokens();
    entries.clear();
    ASSERT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    const auto grants = journal.Requests(kToken);
    ASSERT_EQ(grants.size(), 2u);
    for (const auto& grant : grants) {
        EXPECT_EQ(grant.at("form").at("grant_type").as_string(), "refresh_token");
        EXPECT_EQ(grant.at("form").at("refresh_token").as_string(), "rt-initial");
    }
    const auto listings = journal.Requests("/2/files/list_folder");
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_EQ(Status(listings[1]), 401);
    EXPECT_EQ(Header(listings[2], "Authorization").rfind("Bearer at-", 0), 0u);
    EXPECT_TRUE(journal.Requests("/1/").empty()) << "the old API's token endpoint";
    EXPECT_EQ(PasswordWrites(link_), 0u);
    EXPECT_EQ(link_.Get(L"Password"), L"rt-initial");
}

TEST_F(DropboxTest, RefusedRefreshTokenFailsTheCallAndAsksOnce) {
    link_.Set(L"Password", L"rt-revoked");
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"", entries), Result::Failure);
    EXPECT_EQ(TakeJournal().Requests(kToken).size(), 1u);
    EXPECT_TRUE(log_.Contains(L"Dropbox: Failed to authorize. token renewal refused, status code 400: invalid_grant"))
        << log_.All();
    EXPECT_EQ(link_.Get(L"Password"), L"rt-revoked");
}

// plugin-host login asks for offline access, so that what lands under
// "Password" is a refresh token: the service gives an online sign-in none.
TEST_F(DropboxTest, LoginAsksForOfflineAccessAndStoresTheRefreshToken) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("dropbox-login-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string linkPath = (folder / "link.conf").string();
    std::ofstream(linkPath) << "# account\n";
    const fs::path browser = folder / "browser.py";
    std::ofstream(browser) << "import sys, urllib.parse, urllib.request\n"
                           << "url = sys.argv[1]\n"
                           << "query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)\n"
                           << "assert query['token_access_type'] == ['offline'], url\n"
                           << "urllib.request.urlopen(url, timeout=10).read()\n";

    const auto run = harness::RunHost(
        {"--link", linkPath, "login", "dropbox", "--browser", "python3 " + browser.string(), "--timeout", "20"},
        {{"CONNECTOR_ORIGIN_DROPBOX", Emulator().origin()}});
    const std::string stored = harness::ReadLocalFile(linkPath);
    fs::remove_all(folder);

    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    bool issued = false;
    for (const auto& token : Emulator().refreshTokens()) {
        issued = issued || (token != "rt-initial" && stored == "# account\nPassword=" + token + "\n");
    }
    EXPECT_TRUE(issued) << stored;
}

}  // namespace
