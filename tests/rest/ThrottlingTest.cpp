// Throttling answers in the retry loop: which answers wait, how long, and
// where the bound ends the waiting.
#include "PluginHarness.h"
#include "ScriptedStage.h"

#include <cpprest/asyncrt_utils.h>

using resttest::Answer;
using resttest::PauseRecorder;
using resttest::ScriptedStage;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(RetryAfter, ReadsSecondsFractionsAndDates) {
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    struct Case {
        std::string value;
        std::string serverDate;
        std::optional<double> expected;
    };
    for (const Case& c : {Case{"2", "", 2.0}, Case{" 120 ", "", 120.0}, Case{"0.25", "", 0.25},
                          Case{"0", "", 0.0}, Case{"Wed, 21 Oct 2015 07:28:05 GMT", date, 5.0},
                          // A date already past asks for no wait.
                          Case{"Wed, 21 Oct 2015 07:27:00 GMT", date, 0.0}, Case{"-1", "", std::nullopt},
                          Case{"1e3", "", std::nullopt}, Case{"soon", "", std::nullopt},
                          Case{"", "", std::nullopt}}) {
        EXPECT_EQ(OxelLib::http::RetryAfterSeconds(c.value, c.serverDate), c.expected) << c.value;
    }
    // Without the answer's own date the wait counts from now.
    const auto later = utility::datetime::utc_now() + utility::datetime::from_seconds(30);
    const auto fromNow = OxelLib::http::RetryAfterSeconds(later.to_string(), "");
    ASSERT_TRUE(fromNow.has_value());
    EXPECT_GT(*fromNow, 25.0);
    EXPECT_LE(*fromNow, 30.0);
}

struct ThrottleCase {
    const char* name;
    std::uint64_t trials;
    OxelLib::http::throttle_policy policy;
    std::vector<Answer> answers;
    std::size_t expectedSends;
    // Each pause must lie in [low, high].
    std::vector<std::pair<double, double>> expectedPauses;
    unsigned short expectedStatus;
    std::vector<std::wstring> expectedNotices;
};

std::ostream& operator<<(std::ostream& out, const ThrottleCase& c) { return out << c.name; }

class Throttling : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(Throttling, WaitsWhatTheServiceAsksWithinTheBound) {
    const ThrottleCase& c = GetParam();
    harness::RecordingLog log;
    PauseRecorder recorder;
    auto config = resttest::RecordingConfig(&log, recorder, c.trials);
    config.Throttle = std::make_shared<const OxelLib::http::throttle_policy>(c.policy);
    auto stage = std::make_shared<ScriptedStage>(c.answers);

    const OxelLib::http::result outcome = resttest::SendThrough(config, stage);

    EXPECT_EQ(stage->Sent().size(), c.expectedSends);
    ASSERT_EQ(recorder.pauses->size(), c.expectedPauses.size());
    for (std::size_t i = 0; i < c.expectedPauses.size(); ++i) {
        EXPECT_GE(recorder.pauses->at(i), c.expectedPauses[i].first) << i;
        EXPECT_LE(recorder.pauses->at(i), c.expectedPauses[i].second) << i;
    }
    EXPECT_EQ(outcome.StatusCode(), c.expectedStatus);
    std::vector<std::wstring> notices;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.severity, LogEvent::Notice) << line.text;
        notices.push_back(line.text);
    }
    if (!c.expectedNotices.empty()) {
        EXPECT_EQ(notices, c.expectedNotices);
    }
}

OxelLib::http::throttle_policy Bounded(unsigned maxWaits, double maxTotalSeconds) {
    OxelLib::http::throttle_policy policy;
    policy.maxWaits = maxWaits;
    policy.maxTotalSeconds = maxTotalSeconds;
    return policy;
}

const Headers kAfter2{{"Retry-After", "2"}};
const std::wstring kWait2 = L"Svc: Status code 429: the service asks to slow down. Trying again in 2 s...";

INSTANTIATE_TEST_SUITE_P(
    Cases, Throttling,
    ::testing::Values(
        // Throttling waits do not use up the trials: one trial is enough.
        ThrottleCase{"TooManyRequestsWaitsTheAskedSeconds",
                     1,
                     {},
                     {{429, "", kAfter2}, {429, "", kAfter2}, {200, ""}},
                     3,
                     {{2, 2}, {2, 2}},
                     200,
                     {kWait2, kWait2}},
        ThrottleCase{"FractionalSeconds", 1, {}, {{429, "", {{"Retry-After", "0.25"}}}, {200, ""}}, 2, {{0.25, 0.25}},
                     200, {L"Svc: Status code 429: the service asks to slow down. Trying again in 0.25 s..."}},
        ThrottleCase{"UnavailableWithAnHttpDate",
                     1,
                     {},
                     {{503,
                       "",
                       {{"Date", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"Retry-After", "Wed, 21 Oct 2015 07:28:03 GMT"}}},
                      {200, ""}},
                     2,
                     {{3, 3}},
                     200,
                     {}},
        // Without Retry-After a 503 is an ordinary server error.
        ThrottleCase{"UnavailableWithoutRetryAfterUsesTheTrials", 3, {}, {{503, ""}}, 3, {{1, 1}, {2, 2}}, 503,
                     {L"Svc: Status code 503. Trying again...", L"Svc: Status code 503. Trying again..."}},
        // No wait named: doubling back-off, each taken at 50 to 100 per cent.
        ThrottleCase{"BackoffWithJitterWhenNoWaitIsNamed",
                     1,
                     {},
                     {{429, ""}, {429, ""}, {429, ""}, {200, ""}},
                     4,
                     {{0.5, 1}, {1, 2}, {2, 4}},
                     200,
                     {}},
        ThrottleCase{"BackoffIsCapped",
                     1,
                     [] {
                         OxelLib::http::throttle_policy policy;
                         policy.maxBackoffSeconds = 3;
                         return policy;
                     }(),
                     {{429, ""}, {429, ""}, {429, ""}, {200, ""}},
                     4,
                     {{0.5, 1}, {1, 2}, {1.5, 3}},
                     200,
                     {}},
        ThrottleCase{"TotalBoundEndsTheWaiting",
                     1,
                     Bounded(10, 250),
                     {{429, "", {{"Retry-After", "100"}}}},
                     3,
                     {{100, 100}, {100, 100}},
                     429,
                     {L"Svc: Status code 429: the service asks to slow down. Trying again in 100 s...",
                      L"Svc: Status code 429: the service asks to slow down. Trying again in 100 s...",
                      L"Svc: Status code 429: the service asks for a wait of 100 s, more than is left of the 250 s "
                      L"that one request may wait; giving up."}},
        ThrottleCase{"CountBoundEndsTheWaiting",
                     1,
                     Bounded(2, 900),
                     {{429, "", {{"Retry-After", "1"}}}},
                     3,
                     {{1, 1}, {1, 1}},
                     429,
                     {L"Svc: Status code 429: the service asks to slow down. Trying again in 1 s...",
                      L"Svc: Status code 429: the service asks to slow down. Trying again in 1 s...",
                      L"Svc: Status code 429: still throttled after 2 waits of 2 s in all; giving up."}},
        ThrottleCase{"LongWaitsAreCutToTheCap",
                     1,
                     [] {
                         OxelLib::http::throttle_policy policy;
                         policy.maxWaitSeconds = 300;
                         return policy;
                     }(),
                     {{429, "", {{"Retry-After", "70000"}}}, {503, "", {{"Retry-After", "2.5"}}}, {200, ""}},
                     3,
                     {{300, 300}, {2.5, 2.5}},
                     200,
                     {L"Svc: Status code 429: the service asks to slow down. Trying again in 300 s...",
                      L"Svc: Status code 503: the service asks to slow down. Trying again in 2.5 s..."}},
        ThrottleCase{"AWaitBeyondTheBoundIsNotStarted",
                     7,
                     {},
                     {{429, "", {{"Retry-After", "3600"}}}, {200, ""}},
                     1,
                     {},
                     429,
                     {L"Svc: Status code 429: the service asks for a wait of 3600 s, more than is left of the 900 s "
                      L"that one request may wait; giving up."}},
        // Throttling and server errors in one request: each has its own
        // budget.
        ThrottleCase{"ThrottlingBetweenServerErrors",
                     3,
                     {},
                     {{500, ""}, {429, "", kAfter2}, {502, ""}, {200, ""}},
                     4,
                     {{1, 1}, {2, 2}, {2, 2}},
                     200,
                     {L"Svc: Status code 500. Trying again...", kWait2, L"Svc: Status code 502. Trying again..."}}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return std::string(info.param.name); });

// A service's own rule sees the body, may name the wait, and leaves the
// body readable for the caller when the answer is not throttling.
TEST(ThrottlingServiceRule, ReadsTheBodyAndLeavesItForTheCaller) {
    OxelLib::http::throttle_policy policy;
    policy.serviceRule = [](OxelLib::http::throttle_answer& answer) {
        OxelLib::http::throttle_verdict verdict;
        const auto& body = answer.Json();
        if (answer.Status() == 403 && body.HasString("reason")) {
            verdict.throttled = body.At("reason").AsString() == "rateLimitExceeded";
        }
        if (body.HasNumber("retry_after")) {
            verdict.throttled = true;
            verdict.askedSeconds = body.At("retry_after").AsDouble();
        }
        return verdict;
    };
    PauseRecorder recorder;
    auto config = resttest::RecordingConfig(nullptr, recorder, 1);
    config.Throttle = std::make_shared<const OxelLib::http::throttle_policy>(policy);
    auto stage = std::make_shared<ScriptedStage>(std::vector<Answer>{
        {403, "", {{"Retry-After", "4"}}, R"({"reason": "rateLimitExceeded"})"},
        // The body's figure wins over the header's.
        {429, "", {{"Retry-After", "9"}}, R"({"retry_after": 1.5})"},
        {403, "", {}, R"({"reason": "forbidden", "message": "no access"})"}});

    const OxelLib::http::result outcome = resttest::SendThrough(config, stage);

    EXPECT_EQ(stage->Sent().size(), 3u);
    EXPECT_EQ(*recorder.pauses, (std::vector<double>{4, 1.5}));
    ASSERT_EQ(outcome.StatusCode(), 403);
    const auto body = outcome.Json();
    EXPECT_EQ(body.At("message").AsString(), "no access");
}

}  // namespace
