#pragma once
#include <memory>
#include <vector>
#include <string>

#include "rest/HttpResult.h"
#include "rest/Json.h"
#include "rest/Request.h"
#include "rest/Throttling.h"
#include "rest/transport/HttpClientConfig.h"
#include "rest/TrialPreparation.h"

namespace OxelLib {
namespace http {

// The client for one base address, with the access token in every
// request, retries of 5xx answers and transport failures, waits on the
// service's throttling answers, and renewal of the token on 401 (or before
// the first request, when no access token is held yet). One client serves
// one operation; its requests go on the configuration's shared connections
// when it has them.
class http_client {
public:
    http_client(const std::string& baseAddress, http_client_config config);
    http_client(const http_client& other);
    http_client& operator=(const http_client& other);
    ~http_client();

    // The retry loop on the caller's thread: the outcome once no further
    // trial is needed. A `body` goes with every trial (as JSON, or as UTF-8
    // text); a preparation does what it does around each trial.
    result Send(const request& what);
    result Send(const request& what, const json::value& body);
    result Send(const request& what, const std::string& body);
    result Send(const request& what, std::shared_ptr<trial_preparation> preparation);

    // Renews the access token from the stored refresh token; true when the
    // next trial may succeed. A renewed refresh token is written back when
    // it is new. Where the stored value may be an access token itself, a
    // refused grant makes it the access token; once that one is refused
    // too, nothing is left to renew with.
    bool RefreshToken();

    void LogError(const result& outcome) const;
    void LogError(const std::wstring& text) const;

    // The transport's own state: the SDK's client and its stages.
    struct transport_state;

private:
    friend transport_state& TransportState(http_client& client);

    result RetryLoop(const request& what, trial_preparation* preparation);
    // Before the first trial of a configuration that holds a refresh token
    // but no access token yet.
    void RenewIfNoAccessToken();

    // One trial of `what` (credentials added here), the preparation's
    // PrepareOutgoing done on its transport form; true when no further
    // trial is needed.
    bool Trial(request& what, trial_preparation* preparation, result& outcome);

    std::string base_;
    http_client_config config_;
    std::unique_ptr<transport_state> transport_;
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
