#pragma once
// A pipeline stage that answers in place of the network, from a script,
// and remembers what it was sent.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cpprest/http_client.h>

#include "rest/HttpClient.h"
#include "rest/transport/Outgoing.h"

namespace resttest {

// One scripted answer: a status, or (status 0) a transport failure with
// `failure` as its text. The body is `body` as JSON when given, else
// {"message": "scripted <status>"}.
struct Answer {
    unsigned short status;
    std::string failure;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string body = "";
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

// A configuration with `trials` trials whose pauses go to `recorder` and
// whose lines go to `log` under the service name "Svc".
OxelLib::http::http_client_config RecordingConfig(ILog* log, const PauseRecorder& recorder, std::uint64_t trials);

// OAuth settings of client "client-1" whose grants go to `tokenEndpoint`,
// holding `access` and `refresh`.
std::shared_ptr<OxelLib::http::oauth_settings> TestOAuth(const std::string& tokenEndpoint, const std::string& access,
                                                         const std::string& refresh = "");
OxelLib::http::oauth_token Token(const std::string& access, const std::string& refresh = "");

// One GET through a client whose answers come from `stage`.
OxelLib::http::result SendThrough(const OxelLib::http::http_client_config& config,
                                  const std::shared_ptr<ScriptedStage>& stage);

}  // namespace resttest
