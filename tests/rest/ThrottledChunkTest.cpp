// Chunk requests on connections of their own meet throttling answers too:
// the chunk send loop waits them out like the retry loop, within the same
// bounds and with the same notices.
#include "PluginHarness.h"
#include "EmulatorSuite.h"
#include "ScriptedStage.h"

#include "rest/ChunkResume.h"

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

// Sends a fresh request for every send; any answer that reaches it ends the
// chunk, and the status it ended on is kept.
class OneAnswerSession final : public OxelLib::http::upload_session {
public:
    OneAnswerSession(std::string url, const OxelLib::http::http_client_config& config)
        : url_(std::move(url)), config_(config) {}

    OxelLib::http::result Send(const OxelLib::http::file_chunk& part) override {
        OxelLib::http::request request(OxelLib::http::methods::PUT);
        request.SetChunkBody(part);
        return OxelLib::http::SendUpload(url_, config_, request, OxelLib::http::chunk_credentials::none);
    }
    OxelLib::http::chunk_reply Classify(const OxelLib::http::file_chunk&, const OxelLib::http::result& outcome,
                                        bool) override {
        endedOn = outcome.StatusCode();
        return {OxelLib::http::chunk_answer::refused};
    }
    std::optional<std::uint64_t> Position() override { return std::nullopt; }
    void GivenUp(const OxelLib::http::result& outcome) override { endedOn = outcome.StatusCode(); }

    unsigned short endedOn = 0;

private:
    const std::string url_;
    const OxelLib::http::http_client_config& config_;
};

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
        const std::string bytes = "chunk";
        OxelLib::http::file_chunk chunk;
        chunk.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        chunk.size = bytes.size();
        OneAnswerSession session(emulator_->origin() + "/upload-target/none", config);

        EXPECT_FALSE(OxelLib::http::SendChunkResuming(session, chunk, config, OxelLib::http::chunk_loop{}));

        EXPECT_EQ(session.endedOn, c.expectedStatus);
        EXPECT_EQ(emulator_->journal().as_array().size(), c.expectedSends);
        EXPECT_EQ(*pauses.pauses, c.expectedPauses);
        std::vector<std::wstring> notices;
        for (const auto& line : log.Lines()) notices.push_back(line.text);
        EXPECT_EQ(notices, c.expectedNotices);
    }
}

}  // namespace
