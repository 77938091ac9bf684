#include <gtest/gtest.h>

#include "rest/HttpResult.h"
#include "rest/RetryStrategy.h"
#include "rest/transport/Answer.h"

namespace {

TEST(SetExceptionMessage, DropsOneTrailingLineEndAndTheAnswer) {
    struct Case {
        std::wstring text;
        std::wstring stored;
    };
    for (const Case& c : {Case{L"timed out\r\n", L"timed out"}, Case{L"timed out\n", L"timed out"},
                          Case{L"a\n\n", L"a\n"}, Case{L"a\r\n\r\n", L"a\r\n"}, Case{L"a\r", L"a\r"},
                          Case{L"\r\n", L""}, Case{L"", L""}, Case{L"plain", L"plain"}}) {
        OxelLib::http::result outcome;
        outcome.Response = std::make_shared<OxelLib::http::answer>(web::http::http_response(200));
        outcome.SetExceptionMessage(c.text);
        EXPECT_EQ(outcome.ExceptionMessage, c.stored);
        EXPECT_FALSE(outcome.Response);
        EXPECT_EQ(outcome.StatusCode(), 0);
    }
}

TEST(RetryStrategy, BackoffDoublesUpToTheTrialCount) {
    const OxelLib::http::retry_strategy seven(7);
    const OxelLib::http::retry_strategy three(3);
    const std::vector<std::pair<unsigned long, unsigned long>> sevenCases = {
        {0, 1}, {1, 2}, {2, 4}, {6, 64}, {7, 128}, {8, 128}, {1000, 128}};
    for (const auto& c : sevenCases) EXPECT_EQ(seven.GetBackoffTime(c.first), c.second) << c.first;
    EXPECT_EQ(three.GetBackoffTime(5), 8u);
    EXPECT_EQ(seven.GetTrialsCount(), 7u);
}

}  // namespace
