#pragma once
#include <memory>
#include <vector>
#include <string>

#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include "rest/transport/HttpClientConfig.h"
#include "rest/HttpResult.h"
#include "rest/transport/OnceOnlyBody.h"
#include "rest/Throttling.h"
#include "rest/TrialPreparation.h"

namespace OxelLib {
namespace http {

// The SDK's client for one base address, with the access token in every
// request, retries of 5xx answers and transport failures, waits on the
// service's throttling answers, and renewal of the token on 401 (or before
// the first request, when no access token is held yet). One client serves
// one operation; its requests go on the configuration's shared connections
// when it has them.
class http_client {
public:
    http_client(const std::string& baseAddress, http_client_config config);

    // The retry loop on the caller's thread: the outcome once no further
    // trial is needed. A `body` goes with every trial (as JSON, or as UTF-8
    // text); a preparation does what it does around each trial.
    result Send(const web::http::http_request& request);
    result Send(const web::http::http_request& request, const web::json::value& body);
    result Send(const web::http::http_request& request, const std::string& body);
    result Send(const web::http::http_request& request, std::shared_ptr<trial_preparation> preparation);

    // One trial; true when no further trial is needed.
    bool RequestSuccessful(web::http::http_request request, result& outcome);
    // Renews the access token from the stored refresh token; true when the
    // next trial may succeed. A renewed refresh token is written back when
    // it is new. Where the stored value may be an access token itself, a
    // refused grant makes it the access token; once that one is refused
    // too, nothing is left to renew with.
    bool RefreshToken();

    void LogError(const result& outcome) const;
    void LogError(const std::wstring& text) const;

    // A stage in front of the network, as the SDK's client allows.
    void add_handler(const std::shared_ptr<web::http::http_pipeline_stage>& stage);

private:
    result RetryLoop(const web::http::http_request& request, trial_preparation* preparation);
    // Before the first trial of a configuration that holds a refresh token
    // but no access token yet.
    void RenewIfNoAccessToken();

    // Sends one trial and waits for the answer's headers.
    sent_once SendTrial(web::http::http_request& request);

    web::uri base_;
    http_client_config config_;
    // Null while the requests go on the shared connections.
    std::shared_ptr<web::http::client::http_client> own_;
    // The stages of own_, for the client that replaces it after a failure.
    std::vector<std::shared_ptr<web::http::http_pipeline_stage>> stages_;
    // A refused renewal is not asked for again by the same client.
    bool renewalRefused_ = false;
    // Why the token endpoint refused the stored value as a refresh token,
    // when it was then used as the access token.
    std::string grantRefusal_;
};

// The notice of one throttling decision on a request of `config`: the wait
// it starts, or why it gives up. Shared by every loop that waits out
// throttling answers.
void LogThrottling(const http_client_config& config, const result& outcome, const throttle_budget::decision& decision,
                   const throttle_budget& budget);

}  // namespace http
}  // namespace OxelLib
