#include "rest/HttpClient.h"

#include <mutex>

#include "OxelLib/Strings.h"
#include "rest/RetryStrategy.h"
#include "rest/StopAwarePause.h"
#include "rest/transport/OnceOnlyBody.h"
#include "rest/TokenGrant.h"
#include "rest/UserLanguage.h"

namespace OxelLib {
namespace http {
namespace {

// Guards the own_ client of every http_client: one may send from more than
// one task, and a failure replaces it.
std::mutex& OwnClientMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

http_client::http_client(const std::string& baseAddress, http_client_config config)
    : base_(baseAddress), config_(std::move(config)) {
    if (!config_.Connections || !config_.Connections->Serves(config_)) {
        own_ = std::make_shared<web::http::client::http_client>(base_, config_);
    }
}

result http_client::Send(const web::http::http_request& request) { return RetryLoop(request, nullptr); }

result http_client::Send(const web::http::http_request& request, const web::json::value& body) {
    json_body_preparation preparation(body);
    return RetryLoop(request, &preparation);
}

result http_client::Send(const web::http::http_request& request, const std::string& body) {
    text_body_preparation preparation(body);
    return RetryLoop(request, &preparation);
}

result http_client::Send(const web::http::http_request& request, std::shared_ptr<trial_preparation> preparation) {
    return RetryLoop(request, preparation.get());
}

result http_client::RetryLoop(const web::http::http_request& request, trial_preparation* preparation) {
    result outcome;
    throttle_budget throttle(config_.Throttle);
    // The SDK's request is a handle: the copy sends the caller's request.
    web::http::http_request trial = request;
    for (unsigned long attempt = 0;;) {
        const unsigned long trials = config_.RetryStrategy ? config_.RetryStrategy->GetTrialsCount() : 1;
        if (attempt >= trials) return outcome;
        if (preparation != nullptr) preparation->Prepare(trial);
        const bool finished = RequestSuccessful(trial, outcome);
        if (outcome.Response) {
            // Throttling waits do not use up the trials: they have a bound
            // of their own.
            // A download's body goes to its sink, which holds it until the
            // answer is judged: a rule must not wait for it.
            const bool bodyReadable = !AnswerGoesToOwnStream(trial);
            const auto decision = throttle.Judge(*outcome.Response, bodyReadable);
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

bool http_client::RequestSuccessful(web::http::http_request request, result& outcome) {
    if (!request.headers().has(web::http::header_names::accept_language)) {
        request.headers().add(web::http::header_names::accept_language, UserLanguage());
    }
    const bool withToken = CarriesToken(config_, web::uri_builder(base_).append(request.relative_uri()).to_uri());
    if (withToken) {
        RenewIfNoAccessToken();
        request.headers().remove(web::http::header_names::authorization);
        if (config_.OAuthConfig->token().access_token().empty()) {
            // Never a request without credentials: the service would refuse
            // it, in words that hide why.
            outcome.Response.reset();
            outcome.SetExceptionMessage(L"Failed to authorize: no access token could be had.");
            return true;
        }
        request.headers().add(web::http::header_names::authorization, AuthorizationValue(config_));
    }
    sent_once sent = SendTrial(request);
    if (!sent.answer) {
        outcome.SetFailure(sent.failure);
        return false;
    }
    outcome.Response = std::make_shared<web::http::http_response>(std::move(*sent.answer));
    outcome.ExceptionMessage.clear();
    outcome.Failure = failure_kind::none;
    const web::http::status_code status = outcome.Response->status_code();
    if (IsRetriedStatus(status)) return false;
    if (status == web::http::status_codes::Unauthorized) {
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
    if (renewalRefused_ || !config_.OAuthConfig->token().access_token().empty()) return;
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
    if (!storedToken.empty() && config_.StoredTokenMayBeAccessToken &&
        oauth.token().access_token() == storedToken) {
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
                auto token = oauth.token();
                token.set_access_token(storedToken);
                token.set_refresh_token(std::string());
                oauth.set_token(token);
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
        LogError(L"Status code " + std::to_wstring(outcome.Response->status_code()) + L". Trying again...");
    } else {
        LogError(outcome.ExceptionMessage + L" Trying again...");
    }
}

void http_client::LogError(const std::wstring& text) const { LogNotice(config_, text); }

void LogThrottling(const http_client_config& config, const result& outcome, const throttle_budget::decision& decision,
                   const throttle_budget& budget) {
    if (!outcome.Response) return;
    LogNotice(config, ThrottlingNotice(outcome.Response->status_code(), decision, budget));
}

sent_once http_client::SendTrial(web::http::http_request& request) {
    std::shared_ptr<web::http::client::http_client> own;
    {
        std::lock_guard<std::mutex> lock(OwnClientMutex());
        own = own_;
    }
    // Every trial goes out once: a trial the SDK sent again unseen would
    // be one more than the retry strategy allows.
    if (!own) return SendShared(*config_.Connections, base_, request);
    sent_once sent = SendOnce(*own, request);
    if (!sent.answer) {
        // Its pool may hold dead connections: the next trial starts afresh.
        std::lock_guard<std::mutex> lock(OwnClientMutex());
        if (own_ == own) {
            own_ = std::make_shared<web::http::client::http_client>(base_, config_);
            for (const auto& stage : stages_) own_->add_handler(stage);
        }
    }
    return sent;
}

void http_client::add_handler(const std::shared_ptr<web::http::http_pipeline_stage>& stage) {
    // A stage is this client's alone: it leaves the shared connections.
    std::lock_guard<std::mutex> lock(OwnClientMutex());
    if (!own_) own_ = std::make_shared<web::http::client::http_client>(base_, config_);
    own_->add_handler(stage);
    stages_.push_back(stage);
}

}  // namespace http
}  // namespace OxelLib
