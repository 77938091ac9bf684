#include "ScriptedStage.h"

namespace resttest {

ScriptedStage::ScriptedStage(std::vector<Answer> answers) : answers_(std::move(answers)) {}

pplx::task<web::http::http_response> ScriptedStage::propagate(web::http::http_request request) {
    SentRequest sent;
    sent.hasAuthorization = request.headers().has(web::http::header_names::authorization);
    if (sent.hasAuthorization) sent.authorization = request.headers()[web::http::header_names::authorization];
    sent.contentType = request.headers().content_type();
    // Every request goes out with a body, an empty one when it has none; that
    // one was never set as a body and is not there to extract.
    if (request.body() && request.headers().content_length() > 0) sent.body = request.extract_string().get();
    Answer answer{200, ""};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = sent_.size();
        // The last answer repeats once the script runs out.
        if (!answers_.empty()) answer = answers_[std::min(index, answers_.size() - 1)];
        sent_.push_back(sent);
    }
    if (answer.status == 0) {
        return pplx::task_from_exception<web::http::http_response>(web::http::http_exception(answer.failure));
    }
    web::http::http_response response(answer.status);
    if (answer.body.empty()) {
        web::json::value body = web::json::value::object();
        body["message"] = web::json::value::string("scripted " + std::to_string(answer.status));
        response.set_body(body);
    } else {
        response.set_body(web::json::value::parse(answer.body));
    }
    for (const auto& [name, value] : answer.headers) response.headers().add(name, value);
    return pplx::task_from_result(response);
}

std::vector<SentRequest> ScriptedStage::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

OxelLib::http::oauth_token Token(const std::string& access, const std::string& refresh) {
    OxelLib::http::oauth_token token;
    token.access = access;
    token.refresh = refresh;
    return token;
}

std::shared_ptr<OxelLib::http::oauth_settings> TestOAuth(const std::string& tokenEndpoint, const std::string& access,
                                                         const std::string& refresh) {
    auto oauth = std::make_shared<OxelLib::http::oauth_settings>();
    oauth->clientId = "client-1";
    oauth->clientSecret = "secret-1";
    oauth->tokenEndpoint = tokenEndpoint;
    oauth->SetToken(Token(access, refresh));
    return oauth;
}

OxelLib::http::http_client_config RecordingConfig(ILog* log, const PauseRecorder& recorder, std::uint64_t trials) {
    OxelLib::http::http_client_config config;
    config.ServiceName = L"Svc";
    config.Log = log;
    config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(trials);
    config.Sleeper = recorder.Sleeper();
    return config;
}

OxelLib::http::result SendThrough(const OxelLib::http::http_client_config& config,
                                  const std::shared_ptr<ScriptedStage>& stage) {
    OxelLib::http::http_client client("http://127.0.0.1:9", config);
    OxelLib::http::AddPipelineStage(client, stage);
    const OxelLib::http::request request(OxelLib::http::methods::GET);
    return client.Send(request);
}

}  // namespace resttest
