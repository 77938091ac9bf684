#include <gtest/gtest.h>

#include <regex>

#include "OxelLib/Strings.h"
#include "PluginHarness.h"

namespace {

using OxelLib::strings::WstrToUTF8;

struct Expected {
    std::string deliverable;
    std::wstring name;
    int fileSystemType;
    int category;
    bool signIn;
    // Sign-in values: endpoints by host and path, the forms of the client
    // credentials, the scope and the redirect ports.
    std::string authorization;
    std::string token;
    std::wstring scope;
    std::string clientIdForm;
    std::string clientSecretForm;
    int lastPort;
};

const std::string kHex32 = "[0-9a-f]{32}";
const std::string kGuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const std::string kDropbox = "[0-9a-z]{15}";
const std::wstring kTeamScope =
    L"files.content.read files.content.write files.metadata.read members.read team_data.content.read "
    L"team_data.content.write team_data.governance.read team_data.governance.write team_data.member "
    L"team_data.team_space team_info.read";

const std::vector<Expected>& Table() {
    static const std::vector<Expected> table = {
        {"yadisk_connector", L"Yandex Disk", 3, 4, true, "https://oauth.yandex.ru/authorize",
         "https://oauth.yandex.ru/token", L"", kHex32, kHex32, 8130},
        {"onedrive_biz_connector", L"OneDrive for Business", 3, 4, true,
         "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/common/oauth2/v2.0/token", L"files.readwrite.all offline_access", kGuid,
         "[A-Za-z0-9]{23}", 8130},
        {"onedrive_connector", L"OneDrive", 3, 4, true, "https://login.live.com/oauth20_authorize.srf",
         "https://login.live.com/oauth20_token.srf", L"onedrive.readwrite offline_access", kGuid, "[A-Za-z0-9]{23}",
         8130},
        {"gdrive_connector", L"Google Drive", 3, 4, true, "https://accounts.google.com/o/oauth2/v2/auth",
         "https://www.googleapis.com/oauth2/v4/token", L"https://www.googleapis.com/auth/drive",
         "[0-9]{13}-[0-9a-z]{32}\\.apps\\.googleusercontent\\.com", "[A-Za-z0-9]{24}", 8180},
        // Offline access: the sign-in yields a refresh token.
        {"dropbox_biz_connector", L"Dropbox Business", 3, 4, true,
         "https://www.dropbox.com/oauth2/authorize?token_access_type=offline",
         "https://api.dropboxapi.com/oauth2/token", kTeamScope, kDropbox, kDropbox, 8130},
        {"dropbox_connector", L"Dropbox", 3, 4, true, "https://www.dropbox.com/oauth2/authorize?token_access_type=offline",
         "https://api.dropboxapi.com/oauth2/token", L"", kDropbox, kDropbox, 8130},
        {"pgsql_connector", L"PostgreSQL", 1, 3, false, "", "", L"", "", "", 0},
    };
    return table;
}

void PrintTo(const Expected& expected, std::ostream* out) { *out << expected.deliverable; }

class PluginInfoValues : public ::testing::TestWithParam<Expected> {};

TEST_P(PluginInfoValues, DescribeTheDeliverable) {
    const Expected& expected = GetParam();
    InfoPtr info(harness::Plugin(expected.deliverable).GetPluginInfo());
    EXPECT_EQ(info->GetPluginName(), expected.name);
    EXPECT_EQ(info->GetPluginVersion(), L"1.0");
    EXPECT_EQ(info->GetPluginFeatures(), 0);
    EXPECT_EQ(info->GetFileSystemType(), expected.fileSystemType);
    EXPECT_EQ(info->GetCategory(), expected.category);
    EXPECT_FALSE(info->IsSeekFileSupported());
    EXPECT_FALSE(info->IsMoveFileSupported());
    EXPECT_TRUE(info->IsConfigurable());
}

TEST_P(PluginInfoValues, SignInParametersAreFreshRecordsWithTheServiceValues) {
    const Expected& expected = GetParam();
    InfoPtr info(harness::Plugin(expected.deliverable).GetPluginInfo());
    const auto first = info->GetPluginAuthParams();
    if (!expected.signIn) {
        EXPECT_EQ(first, nullptr);
        return;
    }
    const auto second = info->GetPluginAuthParams();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    first->ClientId = L"changed by the host";  // must not reach the next record
    EXPECT_NE(info->GetPluginAuthParams()->ClientId, first->ClientId);

    EXPECT_EQ(WstrToUTF8(second->AuthorizationEndpoint), expected.authorization);
    EXPECT_EQ(WstrToUTF8(second->TokenEndpoint), expected.token);
    EXPECT_EQ(second->Scope, expected.scope);
    EXPECT_TRUE(std::regex_match(WstrToUTF8(second->ClientId), std::regex(expected.clientIdForm)))
        << WstrToUTF8(second->ClientId);
    EXPECT_TRUE(std::regex_match(WstrToUTF8(second->ClientSecret), std::regex(expected.clientSecretForm)));

    std::list<std::wstring> ports;
    for (int port = 8090; port <= expected.lastPort; port += 10) ports.push_back(std::to_wstring(port));
    EXPECT_EQ(second->RedirectPorts, ports);
}

TEST(PluginInfoValues, BothOneDrivesShareOneApplication) {
    InfoPtr personal(harness::Plugin("onedrive_connector").GetPluginInfo());
    InfoPtr business(harness::Plugin("onedrive_biz_connector").GetPluginInfo());
    EXPECT_EQ(personal->GetPluginAuthParams()->ClientId, business->GetPluginAuthParams()->ClientId);
    EXPECT_EQ(personal->GetPluginAuthParams()->ClientSecret, business->GetPluginAuthParams()->ClientSecret);
    InfoPtr dropbox(harness::Plugin("dropbox_connector").GetPluginInfo());
    InfoPtr team(harness::Plugin("dropbox_biz_connector").GetPluginInfo());
    EXPECT_NE(dropbox->GetPluginAuthParams()->ClientId, team->GetPluginAuthParams()->ClientId);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, PluginInfoValues, ::testing::ValuesIn(Table()),
                         [](const auto& info) { return info.param.deliverable; });

}  // namespace
