// The refresh grant of each flavour goes to its endpoint with its scope.
// What is written back and refusals are the behaviour suite's
// (tests/conformance/TokensTest.cpp).
#include "OneDriveFixture.h"

#include <algorithm>

#include "OxelLib/Strings.h"

using namespace onedrivetest;

namespace {

class Tokens : public OneDrive {};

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

ONEDRIVE_FLAVOURS(Tokens);

}  // namespace
