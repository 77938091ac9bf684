#pragma once
// A pipeline stage that answers in place of the network, from a script,
// and remembers what it was sent.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cpprest/http_client.h>

#include "rest/HttpClient.h"

namespace resttest {

// One scripted answer: a status with an optional JSON body, or (status 0)
// a transport failure with `failure` as its text.
struct Answer {
    unsigned short status;
    std::string failure;
};

struct SentRequest {
    std::string authorization;  // "" when the header is absent
    bool hasAuthorization;
    std::string contentType;
    std::string body;
};

class ScriptedStage final : public web::http::http_pipeline_stage {
public:
    explicit ScriptedStage(std::vector<Answer> answers);
    pplx::task<web::http::http_response> propagate(web::http::http_request request) override;
    std::vector<SentRequest> Sent() const;

private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<SentRequest> sent_;
};

// Pauses asked for, in seconds, without waiting.
struct PauseRecorder {
    std::shared_ptr<std::vector<double>> pauses = std::make_shared<std::vector<double>>();
    OxelLib::http::sleeper Sleeper() const {
        auto target = pauses;
        return [target](double seconds) { target->push_back(seconds); };
    }
};

}  // namespace resttest
