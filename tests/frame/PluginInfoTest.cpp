#include <gtest/gtest.h>

#include <regex>

#include "OxelLib/Strings.h"
#include "PluginHarness.h"

namespace {

using OxelLib::strings::WstrToUTF8;

using harness::DeliverableFacts;

class PluginInfoValues : public ::testing::TestWithParam<DeliverableFacts> {};

TEST_P(PluginInfoValues, DescribeTheDeliverable) {
    const DeliverableFacts& expected = GetParam();
    InfoPtr info(harness::Plugin(expected.library).GetPluginInfo());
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
    const DeliverableFacts& expected = GetParam();
    InfoPtr info(harness::Plugin(expected.library).GetPluginInfo());
    const auto first = info->GetPluginAuthParams();
    if (!expected.signIn) {
        EXPECT_EQ(first, nullptr);
        return;
    }
    const harness::SignInFacts& signIn = *expected.signIn;
    const auto second = info->GetPluginAuthParams();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    first->ClientId = L"changed by the host";  // must not reach the next record
    EXPECT_NE(info->GetPluginAuthParams()->ClientId, first->ClientId);

    EXPECT_EQ(WstrToUTF8(second->AuthorizationEndpoint), signIn.authorization);
    EXPECT_EQ(WstrToUTF8(second->TokenEndpoint), signIn.token);
    EXPECT_EQ(second->Scope, signIn.scope);
    EXPECT_EQ(WstrToUTF8(second->ClientId), signIn.clientId) << "the build's application";
    EXPECT_EQ(WstrToUTF8(second->ClientSecret), signIn.clientSecret);
    EXPECT_TRUE(std::regex_match(WstrToUTF8(second->ClientId), std::regex(signIn.clientIdForm)))
        << WstrToUTF8(second->ClientId);
    EXPECT_TRUE(std::regex_match(WstrToUTF8(second->ClientSecret), std::regex(signIn.clientSecretForm)));

    std::list<std::wstring> ports;
    for (int port = 8090; port <= signIn.lastPort; port += 10) ports.push_back(std::to_wstring(port));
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

INSTANTIATE_TEST_SUITE_P(Deliverables, PluginInfoValues, ::testing::ValuesIn(harness::DeliverableTable()),
                         [](const auto& info) { return info.param.library; });

}  // namespace
