// Token renewal on 401 against the emulator's token endpoint (plain HTTP);
// the API answers themselves come from the scripted stage.
#include "PluginHarness.h"
#include "ScriptedStage.h"
#include "emulator_process.h"

#include <cpprest/oauth2.h>

#include "OxelLib/Strings.h"

using resttest::Answer;
using resttest::PauseRecorder;
using resttest::ScriptedStage;

namespace {

class TokenRenewal : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator_ = new testsupport::EmulatorProcess(EMULATOR_SOURCE_DIR, "yadisk"); }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }

    void SetUp() override {
        emulator_->reset();
        emulator_->seedOAuth("client-1", "secret-1", "rt-stored");
        config_.ServiceName = L"Svc";
        config_.Log = &log_;
        config_.Link = &link_;
        config_.RetryStrategy = std::make_shared<OxelLib::http::counted_retry_strategy>(3);
        config_.Sleeper = pauses_.Sleeper();
        config_.OAuthConfig = std::make_shared<web::http::oauth2::experimental::oauth2_config>(
            "client-1", "secret-1", emulator_->origin() + "/authorize", emulator_->origin() + "/token",
            "http://127.0.0.1:8090");
        config_.OAuthConfig->set_token(web::http::oauth2::experimental::oauth2_token("at-stale"));
    }

    OxelLib::http::result Send(const std::shared_ptr<ScriptedStage>& stage) {
        OxelLib::http::http_client client("http://127.0.0.1:9", config_);
        client.add_handler(stage);
        const web::http::http_request request(web::http::methods::GET);
        return client.request(request).get();
    }

    static testsupport::EmulatorProcess* emulator_;
    harness::RecordingLog log_;
    harness::MapLink link_;
    PauseRecorder pauses_;
    OxelLib::http::http_client_config config_;
};

testsupport::EmulatorProcess* TokenRenewal::emulator_ = nullptr;

TEST_F(TokenRenewal, UnauthorizedRenewsOnceAndStoresTheRotatedRefreshToken) {
    link_.Set(L"Password", L"rt-stored");
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

    const auto outcome = Send(stage);

    EXPECT_EQ(outcome.StatusCode(), 200);
    const auto state = emulator_->oauthState();
    EXPECT_EQ(state.at("grants").as_integer(), 1);
    const auto refresh = emulator_->refreshTokens();
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_NE(refresh[0], "rt-stored");  // the emulator rotates
    EXPECT_EQ(link_.Get(L"Password"), OxelLib::strings::UTF8toWstr(refresh[0]));
    const auto sent = stage->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].authorization, "Bearer at-stale");
    const std::string renewed = sent[1].authorization.substr(std::string("Bearer ").size());
    const auto access = state.at("access_tokens").as_array();
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(renewed, access.at(0).as_string());
    // The 401 trial was not the last: one notice, one pause.
    EXPECT_EQ(*pauses_.pauses, std::vector<double>{1});
    EXPECT_TRUE(log_.Contains(L"Svc: Status code 401. Trying again...")) << log_.All();
}

TEST_F(TokenRenewal, RefusedGrantMakesTheUnauthorizedAnswerFinal) {
    link_.Set(L"Password", L"rt-unknown");
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

    const auto outcome = Send(stage);

    EXPECT_EQ(outcome.StatusCode(), 401);
    EXPECT_EQ(stage->Sent().size(), 1u);
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << log_.All();
    EXPECT_EQ(lines[0].text.rfind(L"Svc: Failed to authorize. ", 0), 0u) << lines[0].text;
    EXPECT_EQ(link_.Get(L"Password"), L"rt-unknown");
    EXPECT_TRUE(link_.Writes().empty());
}

// An empty stored token renews nothing and retries with the token held.
TEST_F(TokenRenewal, EmptyStoredTokenRetriesWithoutAGrant) {
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

    const auto outcome = Send(stage);

    EXPECT_EQ(outcome.StatusCode(), 200);
    EXPECT_EQ(stage->Sent().size(), 2u);
    EXPECT_EQ(emulator_->oauthState().at("grants").as_integer(), 0);
    EXPECT_TRUE(link_.Writes().empty());
}

}  // namespace
