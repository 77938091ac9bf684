// Chunk requests on connections of their own meet throttling answers too:
// they are waited out like the retry loop's, within the same bounds.
#include "PluginHarness.h"
#include "EmulatorSuite.h"
#include "ScriptedStage.h"

#include "rest/Chunks.h"

using resttest::PauseRecorder;

namespace {

struct ThrottledCase {
    const char* name;
    const char* retryAfter;
    int throttledAnswers;
    std::size_t expectedSends;
    std::vector<double> expectedPauses;
    unsigned short expectedStatus;
    std::vector<std::wstring> expectedNotices;
};

class ThrottledChunk : public resttest::EmulatorSuite {};

TEST_F(ThrottledChunk, WaitsOutThrottlingAndMakesTheRequestAgain) {
    const ThrottledCase cases[] = {
        {"two waits, then the service's own answer", "1", 2, 3, {1, 1}, 404,
         {L"Svc: Status code 429: the service asks to slow down. Trying again in 1 s...",
          L"Svc: Status code 429: the service asks to slow down. Trying again in 1 s..."}},
        {"a wait past the bound is not started", "3600", -1, 1, {}, 429,
         {L"Svc: Status code 429: the service asks for a wait of 3600 s, more than is left of the 900 s that one "
          L"request may wait; giving up."}},
    };
    for (const ThrottledCase& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->reset();
        web::json::value rule = web::json::value::object();
        rule["method"] = web::json::value::string("PUT");
        rule["path"] = web::json::value::string("/upload-target/");
        rule["action"] = web::json::value::string("status");
        rule["status"] = web::json::value::number(429);
        rule["count"] = web::json::value::number(c.throttledAnswers);
        rule["headers"] = web::json::value::object();
        rule["headers"]["Retry-After"] = web::json::value::string(c.retryAfter);
        emulator_->queueFault(rule);
        harness::RecordingLog log;
        PauseRecorder pauses;
        const auto config = resttest::RecordingConfig(&log, pauses, 3);
        int made = 0;

        const auto outcome = OxelLib::http::SendUploadThrottled(
            emulator_->origin() + "/upload-target/none", config,
            [&made] {
                ++made;
                web::http::http_request request(web::http::methods::PUT);
                request.set_body(std::string("chunk"));
                return request;
            },
            OxelLib::http::chunk_credentials::none);

        EXPECT_EQ(outcome.StatusCode(), c.expectedStatus);
        EXPECT_EQ(made, static_cast<int>(c.expectedSends)) << "a fresh request for every send";
        EXPECT_EQ(emulator_->journal().as_array().size(), c.expectedSends);
        EXPECT_EQ(*pauses.pauses, c.expectedPauses);
        std::vector<std::wstring> notices;
        for (const auto& line : log.Lines()) notices.push_back(line.text);
        EXPECT_EQ(notices, c.expectedNotices);
    }
}

}  // namespace
