// Token renewal on 401 against the emulator's token endpoint (plain HTTP);
// the API answers themselves come from the scripted stage.
#include "PluginHarness.h"
#include "EmulatorSuite.h"
#include "ScriptedStage.h"

#include "OxelLib/Strings.h"

using resttest::Answer;
using resttest::PauseRecorder;
using resttest::ScriptedStage;

namespace {

class TokenRenewal : public resttest::EmulatorSuite {
protected:
    void SetUp() override {
        emulator_->reset();
        emulator_->seedOAuth("client-1", "secret-1", "rt-stored");
        config_.ServiceName = L"Svc";
        config_.Log = &log_;
        config_.Link = &link_;
        config_.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(3);
        config_.Sleeper = pauses_.Sleeper();
        config_.OAuthConfig = resttest::TestOAuth(emulator_->origin() + "/token", "at-stale");
        OxelLib::http::SetTokenOrigins(config_, {"http://127.0.0.1:9"});
    }

    OxelLib::http::result Send(const std::shared_ptr<ScriptedStage>& stage) {
        OxelLib::http::http_client client("http://127.0.0.1:9", config_);
        OxelLib::http::AddPipelineStage(client, stage);
        const OxelLib::http::request request(OxelLib::http::methods::GET);
        return client.Send(request);
    }

    harness::RecordingLog log_;
    harness::MapLink link_;
    PauseRecorder pauses_;
    OxelLib::http::http_client_config config_;
};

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

namespace {

// A refresh answer may bring a new refresh token, the same one, or none
// (Google and Dropbox send none): only a new one is written back, and the
// stored one is never erased.
TEST_F(TokenRenewal, OnlyANewRefreshTokenIsWrittenBack) {
    struct Case {
        const char* name;
        const char* option;
        bool written;
    };
    for (const Case& c : {Case{"rotating", "rotate", true}, Case{"not rotating", "rotate", false},
                          Case{"no refresh token in the answer", "refresh_in_answer", false}}) {
        SCOPED_TRACE(c.name);
        emulator_->reset();
        emulator_->seedOAuth("client-1", "secret-1", "rt-stored");
        web::json::value options = web::json::value::object();
        options[c.option] = web::json::value::boolean(c.written);
        emulator_->setOAuth(options);
        harness::MapLink link{{L"Password", L"rt-stored"}};
        config_.Link = &link;
        config_.OAuthConfig->SetToken(resttest::Token("at-stale"));
        auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

        EXPECT_EQ(Send(stage).StatusCode(), 200);

        EXPECT_EQ(emulator_->oauthState().at("grants").as_integer(), 1);
        const auto refresh = emulator_->refreshTokens();
        ASSERT_EQ(refresh.size(), 1u);
        EXPECT_EQ(config_.OAuthConfig->Token().refresh, refresh[0]);
        if (c.written) {
            EXPECT_NE(refresh[0], "rt-stored");
            using Write = std::pair<std::wstring, std::wstring>;
            EXPECT_EQ(link.Writes(), (std::vector<Write>{{L"Password", OxelLib::strings::UTF8toWstr(refresh[0])}}));
        } else {
            EXPECT_EQ(refresh[0], "rt-stored");
            EXPECT_TRUE(link.Writes().empty());
            EXPECT_EQ(link.Get(L"Password"), L"rt-stored");
        }
    }
}

// The grant is a request like any other: a passing failure of the token
// endpoint is retried.
TEST_F(TokenRenewal, PassingFailureOfTheTokenEndpointIsRetried) {
    link_.Set(L"Password", L"rt-stored");
    web::json::value rule = web::json::value::object();
    rule["method"] = web::json::value::string("POST");
    rule["path"] = web::json::value::string("/token");
    rule["status"] = web::json::value::number(503);
    emulator_->queueFault(rule);
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

    EXPECT_EQ(Send(stage).StatusCode(), 200);

    std::size_t posts = 0;
    const auto journal = emulator_->journal();
    for (const auto& entry : journal.as_array()) posts += entry.at("path").as_string() == "/token";
    EXPECT_EQ(posts, 2u);
    EXPECT_EQ(emulator_->oauthState().at("grants").as_integer(), 1);
    EXPECT_TRUE(log_.Contains(L"Svc: Status code 503. Trying again...")) << log_.All();
    // One pause for the token endpoint, one for the 401 trial.
    EXPECT_EQ(*pauses_.pauses, (std::vector<double>{1, 1}));
}

// A configuration that holds only a refresh token fetches the access
// token before its first request instead of sending one that must fail.
TEST_F(TokenRenewal, MissingAccessTokenIsFetchedBeforeTheFirstRequest) {
    link_.Set(L"Password", L"rt-stored");
    config_.OAuthConfig->SetToken(resttest::Token("", "rt-stored"));
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{200, ""}});

    EXPECT_EQ(Send(stage).StatusCode(), 200);

    const auto sent = stage->Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto access = emulator_->oauthState().at("access_tokens").as_array();
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(sent[0].authorization, "Bearer " + access.at(0).as_string());
    EXPECT_TRUE(log_.Lines().empty()) << log_.All();
}

// When that first renewal is refused nothing goes out: a request without
// credentials would only be refused, in the service's words that hide why.
// Where the stored value may be an access token itself, it goes out as one.
TEST_F(TokenRenewal, RefusedFirstRenewalSendsNoRequestWithoutCredentials) {
    for (const bool mayBeAccessToken : {false, true}) {
        SCOPED_TRACE(mayBeAccessToken);
        log_.Clear();
        config_.StoredTokenMayBeAccessToken = mayBeAccessToken;
        link_.Set(L"Password", L"rt-unknown");
        config_.OAuthConfig->SetToken(resttest::Token("", "rt-unknown"));
        auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{401, ""}, {200, ""}});

        const auto outcome = Send(stage);
        const auto sent = stage->Sent();
        if (mayBeAccessToken) {
            EXPECT_EQ(outcome.StatusCode(), 401);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].authorization, "Bearer rt-unknown");
            EXPECT_TRUE(log_.Contains(L"Svc: Failed to authorize. the service refused the stored token as an access "
                                      L"token (and as a refresh token: token renewal refused, status code 400: "
                                      L"invalid_grant"))
                << log_.All();
        } else {
            EXPECT_EQ(outcome.StatusCode(), 0) << "no answer: nothing was sent";
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log_.Contains(L"Svc: Failed to authorize. token renewal refused, status code 400: invalid_grant"))
                << log_.All();
        }
        EXPECT_TRUE(link_.Writes().empty());
    }
}

}  // namespace
