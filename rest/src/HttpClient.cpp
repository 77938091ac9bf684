#include "rest/HttpClient.h"

#include <mutex>

#include "OxelLib/Strings.h"
#include "rest/RetryStrategy.h"
#include "rest/StopAwarePause.h"
#include "rest/TokenGrant.h"
#include "rest/UserLanguage.h"
#include "rest/transport/Answer.h"
#include "rest/transport/OnceOnlyBody.h"
#include "rest/transport/Outgoing.h"
#include "rest/transport/SharedConnections.h"

namespace OxelLib {
namespace http {
namespace {

// Guards the own client of every http_client: one may send from more than
// one task, and a failure replaces it.
std::mutex& OwnClientMutex() {
    static std::mutex mutex;
    return mutex;
}

const std::string kAuthorization = "Authorization";

// Sends one trial and waits for the answer's headers.
sent_once SendTrial(http_client::transport_state& state, shared_connections* connections,
                    web::http::http_request& request) {
    std::shared_ptr<web::http::client::http_client> own;
    {
        std::lock_guard<std::mutex> lock(OwnClientMutex());
        own = state.own;
    }
    // Every trial goes out once: a trial the SDK sent again unseen would
    // be one more than the retry strategy allows.
    if (!own) return SendShared(*connections, web::uri(state.base), request);
    sent_once sent = SendOnce(*own, request);
    if (!sent.answer) {
        // Its pool may hold dead connections: the next trial starts afresh.
        std::lock_guard<std::mutex> lock(OwnClientMutex());
        if (state.own == own) {
            state.own = std::make_shared<web::http::client::http_client>(state.base, state.settings);
            for (const auto& stage : state.stages) state.own->add_handler(stage);
        }
    }
    return sent;
}

}  // namespace

http_client::http_client(const std::string& baseAddress, http_client_config config)
    : base_(baseAddress), config_(std::move(config)), transport_(std::make_unique<transport_state>()) {
    transport_->base = base_;
    transport_->settings = SdkSettings(config_);
    if (!config_.Connections || !config_.Connections->Serves(transport_->settings)) {
        transport_->own = std::make_shared<web::http::client::http_client>(base_, transport_->settings);
    }
}

http_client::http_client(const http_client& other)
    : base_(other.base_),
      config_(other.config_),
      renewalRefused_(other.renewalRefused_),
      grantRefusal_(other.grantRefusal_) {
    std::lock_guard<std::mutex> lock(OwnClientMutex());
    transport_ = std::make_unique<transport_state>(*other.transport_);
}

http_client& http_client::operator=(const http_client& other) {
    if (this == &other) return *this;
    base_ = other.base_;
    config_ = other.config_;
    renewalRefused_ = other.renewalRefused_;
    grantRefusal_ = other.grantRefusal_;
    std::lock_guard<std::mutex> lock(OwnClientMutex());
    transport_ = std::make_unique<transport_state>(*other.transport_);
    return *this;
}

http_client::~http_client() = default;

http_client::transport_state& TransportState(http_client& client) { return *client.transport_; }

void AddPipelineStage(http_client& client, const std::shared_ptr<web::http::http_pipeline_stage>& stage) {
    http_client::transport_state& state = TransportState(client);
    // A stage is this client's alone: it leaves the shared connections.
    std::lock_guard<std::mutex> lock(OwnClientMutex());
    if (!state.own) state.own = std::make_shared<web::http::client::http_client>(state.base, state.settings);
    state.own->add_handler(stage);
    state.stages.push_back(stage);
}

result http_client::Send(const request& what) { return RetryLoop(what, nullptr); }

result http_client::Send(const request& what, const json::value& body) {
    json_body_preparation preparation(body);
    return RetryLoop(what, &preparation);
}

result http_client::Send(const request& what, const std::string& body) {
    text_body_preparation preparation(body);
    return RetryLoop(what, &preparation);
}

result http_client::Send(const request& what, std::shared_ptr<trial_preparation> preparation) {
    return RetryLoop(what, preparation.get());
}

result http_client::RetryLoop(const request& what, trial_preparation* preparation) {
    result outcome;
    throttle_budget throttle(config_.Throttle);
    for (unsigned long attempt = 0;;) {
        const unsigned long trials = config_.RetryStrategy ? config_.RetryStrategy->GetTrialsCount() : 1;
        if (attempt >= trials) return outcome;
        request trial = what;
        if (preparation != nullptr) preparation->Prepare(trial);
        const bool finished = Trial(trial, preparation, outcome);
        if (outcome.Response) {
            // Throttling waits do not use up the trials: they have a bound
            // of their own.
            // A download's body goes to its sink, which holds it until the
            // answer is judged: a rule must not wait for it.
            answer& got = *outcome.Response;
            const auto decision = throttle.Judge(got, !got.BodyToOwnStream());
            if (decision.kind != throttle_budget::step::none) LogThrottling(config_, outcome, decision, throttle);
            if (decision.kind == throttle_budget::step::exhausted) return outcome;
            if (decision.kind == throttle_budget::step::wait) {
                if (preparation != nullptr) preparation->Discard();
                if (!PauseUnlessStopped(config_, decision.seconds)) return outcome;
                continue;
            }
        }
        if (finished) return outcome;
        if (attempt + 1 == trials) return outcome;
        if (preparation != nullptr) preparation->Discard();
        LogError(outcome);
        const unsigned long pause = config_.RetryStrategy ? config_.RetryStrategy->GetBackoffTime(attempt) : 0;
        if (!PauseUnlessStopped(config_, static_cast<double>(pause))) return outcome;
        ++attempt;
    }
}

bool http_client::Trial(request& what, trial_preparation* preparation, result& outcome) {
    if (!what.Header("Accept-Language")) what.SetHeader("Accept-Language", UserLanguage());
    const std::string& target = what.Target().Text();
    const bool absolute = target.find("://") != std::string::npos;
    const bool withToken = CarriesToken(config_, absolute ? target : base_ + target);
    if (withToken) {
        RenewIfNoAccessToken();
        what.RemoveHeader(kAuthorization);
        if (config_.OAuthConfig->Token().access.empty()) {
            // Never a request without credentials: the service would refuse
            // it, in words that hide why.
            outcome.Response.reset();
            outcome.SetExceptionMessage(L"Failed to authorize: no access token could be had.");
            return true;
        }
        what.SetHeader(kAuthorization, AuthorizationValue(config_));
    }
    std::unique_ptr<outgoing> sent;
    try {
        sent = std::make_unique<outgoing>(what);
    } catch (const std::exception& e) {
        outcome.SetExceptionMessage(strings::UTF8toWstr(e.what()));
        return true;
    }
    if (preparation != nullptr) preparation->PrepareOutgoing(*sent);
    sent_once once = SendTrial(*transport_, config_.Connections.get(), sent->Sdk());
    if (!once.answer) {
        outcome.SetFailure(once.failure);
        return false;
    }
    outcome.Response = std::make_shared<answer>(std::move(*once.answer), AnswerGoesToOwnStream(sent->Sdk()));
    outcome.ExceptionMessage.clear();
    outcome.Failure = failure_kind::none;
    const status_code status = outcome.StatusCode();
    if (IsRetriedStatus(status)) return false;
    if (status == status_codes::Unauthorized) {
        // Renewing a token that did not go with the request cannot help it.
        if (renewalRefused_ || !withToken) return true;
        try {
            return !RefreshToken();
        } catch (const std::exception& e) {
            outcome.SetExceptionMessage(strings::UTF8toWstr(e.what()));
            return false;
        }
    }
    return true;
}

void http_client::RenewIfNoAccessToken() {
    if (renewalRefused_ || !config_.OAuthConfig->Token().access.empty()) return;
    if (!RefreshToken()) renewalRefused_ = true;
}

bool http_client::RefreshToken() {
    if (!config_.OAuthConfig || config_.Link == nullptr) return false;
    // The link's value now, not the one this client was made with: another
    // storage object of the link may have renewed (and retired) that one.
    const std::lock_guard<std::mutex> renewing(RenewalLock());
    std::wstring stored;
    config_.Link->GetValue(L"Password", stored);
    const std::string storedToken = strings::WstrToUTF8(stored);
    auto& oauth = *config_.OAuthConfig;
    if (!storedToken.empty() && config_.StoredTokenMayBeAccessToken && oauth.Token().access == storedToken) {
        // The stored access token itself was refused (expired or revoked):
        // there is nothing to renew it with.
        std::string why = "the service refused the stored token as an access token";
        if (!grantRefusal_.empty()) why += " (and as a refresh token: " + grantRefusal_ + ")";
        LogError(L"Failed to authorize. " + strings::UTF8toWstr(why) + L"; sign in again.");
        renewalRefused_ = true;
        return false;
    }
    if (!storedToken.empty()) {
        try {
            RenewAccessToken(config_, storedToken);
        } catch (const token_grant_error& e) {
            if (config_.StoredTokenMayBeAccessToken && e.Refused()) {
                // Not a refresh token: an access token, as the service's
                // app console hands them out. It is used as it is, and
                // never written back as anything else.
                grantRefusal_ = e.what();
                oauth_token token = oauth.Token();
                token.access = storedToken;
                token.refresh.clear();
                oauth.SetToken(token);
                return true;
            }
            LogError(L"Failed to authorize. " + strings::UTF8toWstr(e.what()));
            renewalRefused_ = true;
            return false;
        } catch (const std::exception& e) {
            LogError(L"Failed to authorize. " + strings::UTF8toWstr(e.what()));
            renewalRefused_ = true;
            return false;
        }
    }
    StoreRefreshToken(config_, storedToken);
    return true;
}

void http_client::LogError(const result& outcome) const {
    if (config_.Log == nullptr) return;
    if (outcome.Response) {
        LogError(L"Status code " + std::to_wstring(outcome.StatusCode()) + L". Trying again...");
    } else {
        LogError(outcome.ExceptionMessage + L" Trying again...");
    }
}

void http_client::LogError(const std::wstring& text) const { LogNotice(config_, text); }

void LogThrottling(const http_client_config& config, const result& outcome, const throttle_budget::decision& decision,
                   const throttle_budget& budget) {
    if (!outcome.Response) return;
    LogNotice(config, ThrottlingNotice(outcome.StatusCode(), decision, budget));
}

}  // namespace http
}  // namespace OxelLib
