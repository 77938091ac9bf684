#include "PluginHarness.h"
#include "ScriptedStage.h"


#include <chrono>
#include <thread>

using resttest::Answer;
using resttest::PauseRecorder;
using resttest::ScriptedStage;

namespace {

struct LoopCase {
    const char* name;
    std::uint64_t trials;
    std::vector<Answer> answers;
    std::size_t expectedSends;
    std::vector<double> expectedPauses;
    std::vector<std::wstring> expectedNotices;
    unsigned short expectedStatus;  // 0: no answer
    std::wstring expectedFailure;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c) { return out << c.name; }

class RetryLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(RetryLoop, SendsPausesAndReportsAsAsked) {
    const LoopCase& c = GetParam();
    harness::RecordingLog log;
    PauseRecorder recorder;
    auto stage = std::make_shared<ScriptedStage>(c.answers);

    const OxelLib::http::result outcome = resttest::SendThrough(resttest::RecordingConfig(&log, recorder, c.trials), stage);

    EXPECT_EQ(stage->Sent().size(), c.expectedSends);
    EXPECT_EQ(*recorder.pauses, c.expectedPauses);
    std::vector<std::wstring> notices;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.severity, LogEvent::Notice) << line.text;
        notices.push_back(line.text);
    }
    EXPECT_EQ(notices, c.expectedNotices);
    EXPECT_EQ(outcome.StatusCode(), c.expectedStatus);
    EXPECT_EQ(outcome.ExceptionMessage, c.expectedFailure);
}

const std::wstring k503 = L"Svc: Status code 503. Trying again...";
const std::wstring kNoRoute = L"Svc: no route Trying again...";

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryLoop,
    ::testing::Values(
        LoopCase{"Always503ThreeTrials", 3, {{503, ""}}, 3, {1, 2}, {k503, k503}, 503, L""},
        LoopCase{"NoNetworkSevenTrials",
                 7,
                 {{0, "no route\r\n"}},
                 7,
                 {1, 2, 4, 8, 16, 32},
                 {kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute, kNoRoute},
                 0,
                 L"no route"},
        LoopCase{"ServerErrorsThenSuccess",
                 7,
                 {{500, ""}, {502, ""}, {504, ""}, {200, ""}},
                 4,
                 {1, 2, 4},
                 {L"Svc: Status code 500. Trying again...", L"Svc: Status code 502. Trying again...",
                  L"Svc: Status code 504. Trying again..."},
                 200,
                 L""},
        LoopCase{"NotImplementedIsFinal", 7, {{501, ""}}, 1, {}, {}, 501, L""},
        LoopCase{"ClientErrorIsFinal", 7, {{404, ""}}, 1, {}, {}, 404, L""},
        LoopCase{"FailureThenAnswerClearsTheText", 3, {{0, "reset"}, {201, ""}}, 2, {1},
                 {L"Svc: reset Trying again..."}, 201, L""},
        LoopCase{"ZeroTrialsSendsNothing", 0, {{200, ""}}, 0, {}, {}, 0, L""},
        // 401 without an OAuth configuration cannot be renewed: final.
        LoopCase{"UnauthorizedWithoutTokenIsFinal", 7, {{401, ""}}, 1, {}, {}, 401, L""}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// The body of a sent request is consumed; every retry must carry it again.
TEST(RetryLoopBodies, EveryTrialCarriesTheBody) {
    PauseRecorder recorder;
    OxelLib::http::http_client_config config;
    config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(3);
    config.Sleeper = recorder.Sleeper();

    OxelLib::json::value json = OxelLib::json::value::Object();
    json["custom_properties"] = OxelLib::json::value::String("x");
    struct Form {
        std::function<OxelLib::http::result(OxelLib::http::http_client&, const OxelLib::http::request&)> send;
        std::string body;
        std::string contentType;
    };
    const std::vector<Form> forms = {
        {[&](auto& client, const auto& request) { return client.Send(request, json); }, json.Serialize(),
         "application/json"},
        {[](auto& client, const auto& request) { return client.Send(request, std::string("t\xC3\xA9xt")); },
         "t\xC3\xA9xt", "text/plain; charset=utf-8"}};
    for (const Form& form : forms) {
        auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{503, ""}, {503, ""}, {200, ""}});
        OxelLib::http::http_client client("http://127.0.0.1:9", config);
        OxelLib::http::AddPipelineStage(client, stage);
        const OxelLib::http::request request(OxelLib::http::methods::PATCH);
        EXPECT_EQ(form.send(client, request).StatusCode(), 200);
        const auto sent = stage->Sent();
        ASSERT_EQ(sent.size(), 3u);
        for (const auto& one : sent) {
            EXPECT_EQ(one.body, form.body);
            EXPECT_EQ(one.contentType.rfind(form.contentType, 0), 0u) << one.contentType;
        }
    }
}

// The layer owns the Authorization header when it holds a token for the
// request's origin, and leaves the caller's headers alone when it does not:
// the token goes only to the origins it belongs to (same scheme, host and
// port).
TEST(RetryLoopAuthorization, HeaderFollowsTheSchemeAndReplacesTheCallers) {
    struct Case {
        bool withToken;
        std::int32_t scheme;
        std::string expected;
        std::vector<std::string> tokenOrigins{"http://127.0.0.1:9"};
    };
    for (const Case& c : {Case{true, 0, "OAuth at-1"}, Case{true, 1, "Bearer at-1"}, Case{true, 7, "Bearer at-1"},
                          Case{false, 0, "Basic caller"},
                          Case{true, 1, "Bearer at-1", {"https://example.test:443", "http://127.0.0.1:9"}},
                          Case{true, 1, "Basic caller", {}},
                          Case{true, 1, "Basic caller", {"http://127.0.0.1:8"}},
                          Case{true, 1, "Basic caller", {"https://127.0.0.1:9"}},
                          Case{true, 1, "Basic caller", {"http://localhost:9"}}}) {
        OxelLib::http::http_client_config config;
        config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(1);
        config.AuthorizationScheme = c.scheme;
        OxelLib::http::SetTokenOrigins(config, c.tokenOrigins);
        if (c.withToken) {
            config.OAuthConfig = resttest::TestOAuth("http://127.0.0.1:9/token", "at-1");
        }
        auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{200, ""}});
        OxelLib::http::http_client client("http://127.0.0.1:9", config);
        OxelLib::http::AddPipelineStage(client, stage);
        OxelLib::http::request request(OxelLib::http::methods::GET);
        request.SetHeader("Authorization", "Basic caller");
        client.Send(request);
        ASSERT_EQ(stage->Sent().size(), 1u);
        EXPECT_EQ(stage->Sent()[0].authorization, c.expected);
    }
}

}  // namespace

// After the host's stop request the loop sends nothing more and waits for
// nothing, whether it would wait for a retry or for throttling.
TEST(RetryLoopStop, RaisedStopEndsThePauseAndTheLoop) {
    struct Case {
        const char* name;
        Answer answer;
    };
    const std::vector<Case> cases = {
        {"server error", {503, ""}},
        {"throttled", {429, "", {{"Retry-After", "3600"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OxelLib::http::http_client_config config;  // the default sleeper: it really waits
        config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(5);
        auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{c.answer});
        config.Stop->Raise();
        const auto began = std::chrono::steady_clock::now();
        const OxelLib::http::result outcome = resttest::SendThrough(config, stage);
        // An hour of throttling, or pauses of 1 s and more, without the stop.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
        EXPECT_EQ(stage->Sent().size(), 1u);
        EXPECT_EQ(outcome.StatusCode(), c.answer.status);
    }
}

// A pause under way when the stop comes (from another thread) ends then.
TEST(RetryLoopStop, PauseUnderWayEndsAtTheStop) {
    OxelLib::stop_flag stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.Raise();
    });
    const auto began = std::chrono::steady_clock::now();
    OxelLib::Pause(3600, &stop);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

namespace {

// One GET of "/x" carrying `header: value` through a client of `trials`
// trials whose answers come from a stage answering 200.
struct HeaderTrial {
    PauseRecorder recorder;
    std::shared_ptr<ScriptedStage> stage = std::make_shared<ScriptedStage>(std::vector<Answer>{{200, ""}});
    OxelLib::http::result outcome;

    HeaderTrial(const std::string& header, const std::string& value, std::uint64_t trials) {
        OxelLib::http::http_client client("http://127.0.0.1:9", resttest::RecordingConfig(nullptr, recorder, trials));
        OxelLib::http::AddPipelineStage(client, stage);
        OxelLib::http::request request(OxelLib::http::methods::GET, "/x");
        request.SetHeader(header, value);
        outcome = client.Send(request);
    }
};

// A header whose name or value holds a line break (a value from outside: a
// token, a file's name) would start a header or a body of its own: the
// request fails before anything goes out, and is not tried again.
TEST(RetryLoopHeaders, ALineBreakInAHeaderSendsNothing) {
    const struct {
        const char* name;
        std::string header;
        std::string value;
    } cases[] = {
        {"CR LF in a value", "X-Name", "a\r\nX-Injected: 1"},
        {"LF alone in a value", "X-Name", "a\nb"},
        {"CR alone in a value", "X-Name", "a\rb"},
        {"line break in a name", "X-A\r\nX-B", "v"},
        {"colon in a name", "X-A: b", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderTrial trial(c.header, c.value, 3);

        EXPECT_FALSE(trial.outcome.HasAnswer());
        EXPECT_NE(trial.outcome.ExceptionMessage.find(L"line break"), std::wstring::npos);
        EXPECT_TRUE(trial.stage->Sent().empty());
        EXPECT_TRUE(trial.recorder.pauses->empty());
    }
    // A plain value goes.
    const HeaderTrial plain("X-Name", "a b", 1);
    EXPECT_EQ(plain.outcome.StatusCode(), 200);
    EXPECT_EQ(plain.stage->Sent().size(), 1u);
}

}  // namespace
