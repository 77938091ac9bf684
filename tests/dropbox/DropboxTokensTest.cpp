// The stored token: "Password" holds the refresh token of an offline
// sign-in (access tokens are fetched from it when needed, and the service
// sends no new refresh token, so the stored one stays), or an access token
// (the app console hands those out, and links made before offline access
// hold them), used as it is. No call ever goes out without credentials.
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

// Every call of a journal carries a bearer token.
void ExpectEveryCallAuthorized(const Journal& journal) {
    for (const auto& call : journal.Requests("/2/")) {
        EXPECT_EQ(Header(call, "Authorization").rfind("Bearer ", 0), 0u) << call.serialize();
        EXPECT_NE(Status(call), 400) << call.serialize();
    }
}

struct StoredToken {
    const char* name;
    const char* password;  // "" for the fixture's refresh token
    std::size_t grants;    // token requests of a whole run
};
void PrintTo(const StoredToken& c, std::ostream* out) { *out << c.name; }

class StoredTokenTest : public DropboxTest, public ::testing::WithParamInterface<StoredToken> {
protected:
    void SetUp() override {
        DropboxTest::SetUp();
        if (*GetParam().password == '\0') return;
        Emulator().seedAccessToken(GetParam().password);
        link_.Set(L"Password", OxelLib::strings::UTF8toWstr(GetParam().password));
    }
};

TEST_P(StoredTokenTest, EveryCallCarriesAWorkingToken) {
    const std::string bytes(300000, 'd');
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();
    ASSERT_EQ(Storage().CreateFolder(L"backup"), Result::Success) << log_.All();
    ASSERT_EQ(Upload(L"backup/file.bin", bytes), Result::Success) << log_.All();
    std::string back;
    ASSERT_EQ(Download(L"backup/file.bin", back), Result::EndOfData) << log_.All();
    EXPECT_EQ(back, bytes);

    const Journal journal = TakeJournal();
    ExpectEveryCallAuthorized(journal);
    EXPECT_EQ(journal.Requests(kToken).size(), GetParam().grants);
    EXPECT_EQ(PasswordWrites(link_), 0u) << "the stored token stays as it is";
}

// A stored access token that expires during a run: the calls after it fail
// with a line that says so, and none goes out without credentials.
TEST_P(StoredTokenTest, ExpiryInTheMiddleOfARun) {
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"", entries), Result::Success) << log_.All();
    Emulator().expireAccessTokens();
    const int afterExpiry = Storage().GetListing(L"", entries);
    const Journal journal = TakeJournal();
    ExpectEveryCallAuthorized(journal);
    if (*GetParam().password == '\0') {
        EXPECT_EQ(afterExpiry, Result::Success) << "a refresh token renews: " << log_.All();
        return;
    }
    EXPECT_EQ(afterExpiry, Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Dropbox: Failed to authorize. the service refused the stored token as an access token"))
        << log_.All();
    EXPECT_EQ(journal.Requests(kToken).size(), 1u) << "the stored value is offered as a refresh token once";
    EXPECT_EQ(link_.Get(L"Password"), OxelLib::strings::UTF8toWstr(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Tokens, StoredTokenTest,
                         ::testing::Values(StoredToken{"RefreshToken", "", 1},
                                           StoredToken{"ShortLivedAccessToken", "sl.console-token-1", 1},
                                           StoredToken{"LongLivedAccessToken", "legacy-token-2", 1}),
                         [](const ::testing::TestParamInfo<StoredToken>& info) { return std::string(info.param.name); });

// A value that is neither a refresh token nor an access token fails the
// call with both refusals named, after one grant and one call.
TEST_F(DropboxTest, StoredTokenRefusedBothWaysFailsTheCall) {
    link_.Set(L"Password", L"rt-revoked");
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(L"", entries), Result::Failure);
    const Journal journal = TakeJournal();
    EXPECT_EQ(journal.Requests(kToken).size(), 1u);
    ExpectEveryCallAuthorized(journal);
    EXPECT_TRUE(log_.Contains(L"Dropbox: Failed to authorize."));
    EXPECT_TRUE(log_.Contains(L"token renewal refused, status code 400: invalid_grant")) << log_.All();
    EXPECT_EQ(link_.Get(L"Password"), L"rt-revoked");
}


// A token endpoint that cannot be reached is no refusal of the stored
// value: no access token is had, so the call fails and none goes out (the
// service would answer it with 400 text, which hides why).
TEST_F(DropboxTest, TokenEndpointOutOfReachSendsNoCallWithoutCredentials) {
    for (const char* action : {"status", "drop"}) {
        SCOPED_TRACE(action);
        log_.Clear();
        Emulator().queueFault(Fault(kToken, action, 503, -1));
        std::list<CFileInfo> entries;
        EXPECT_EQ(Storage().GetListing(L"", entries), Result::Failure);
        Emulator().clearFaults();
        const Journal journal = TakeJournal();
        EXPECT_FALSE(journal.Requests(kToken).empty());
        EXPECT_TRUE(journal.Requests("/2/").empty()) << journal.entries.serialize();
        EXPECT_TRUE(log_.Contains(L"Dropbox: Failed to authorize.")) << log_.All();
        EXPECT_EQ(link_.Get(L"Password"), L"rt-initial");
        storage_.reset();
    }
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
