// The refresh grant of each flavour: the service rotates refresh tokens,
// and the one it hands out is the one the link keeps.
#include "OneDriveFixture.h"

#include <algorithm>

#include "OxelLib/Strings.h"

using namespace onedrivetest;

namespace {

class Tokens : public OneDrive {};

TEST_P(Tokens, RotatedRefreshTokenIsWrittenBackAtConstruction) {
    Storage();

    const std::string stored = OxelLib::strings::WstrToUTF8(link_.Get(L"Password"));
    const auto accepted = Emulator().refreshTokens();
    EXPECT_NE(stored, "rt-initial");
    EXPECT_EQ(accepted, std::vector<std::string>{stored}) << "the link holds a token the service no longer takes";
    EXPECT_EQ(link_.Writes().size(), 1u);
}

TEST_P(Tokens, GrantGoesToTheFlavoursEndpointWithItsScope) {
    storage_ = MakeStorage();

    const auto grants = Requests("POST", "");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].at("path").as_string(), F().tokenPath);
    const auto& form = grants[0].at("form");
    EXPECT_EQ(form.at("grant_type").as_string(), "refresh_token");
    EXPECT_EQ(form.at("refresh_token").as_string(), "rt-initial");
    EXPECT_EQ(form.at("scope").as_string(), F().scope);
    EXPECT_EQ(grants[0].at("headers").at("Authorization").as_string().rfind("Basic ", 0), 0u);
}

TEST_P(Tokens, RefusedRefreshTokenFailsTheConstruction) {
    link_.Set(L"Password", L"rt-unknown");
    try {
        MakeStorage();
        ADD_FAILURE() << "made with a refresh token the service refuses";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind(OxelLib::strings::WstrToUTF8(F().serviceName) + ": ", 0), 0u) << text;
        EXPECT_NE(text.find("invalid_grant"), std::string::npos) << text;
    }
    EXPECT_EQ(link_.Get(L"Password"), L"rt-unknown");
}

ONEDRIVE_FLAVOURS(Tokens);

}  // namespace
