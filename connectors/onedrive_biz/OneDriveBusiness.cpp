#include "OneDriveBusiness.h"

#include "OneDriveStorage.h"
#include "frame/Exports.h"
#include "rest/Throttling.h"

// OneDrive for Business is the OneDrive connector on Microsoft Graph. What
// differs is here: the service values (the user's drive "/v1.0/me", a
// 1200 s time-out), and Graph's overload. An overloaded service answers 429,
// or 400 with the message below; either is sent again after the wait that
// "Retry-After" asks for (cut to five minutes as on OneDrive), or 120 s
// without one, at most ten times in all, and a failed operation whose last
// answer was an overload says so in one more line.

namespace {

const char* const kOverloadMessage = "Unable to retrieve user's mysite URL.";
constexpr double kWaitWithoutRetryAfter = 120;
constexpr unsigned kWaitsPerRequest = 9;  // ten sends

// `body` is asked for only when the status leaves the answer in doubt: a
// throttle rule's answer reads its body on demand.
template <typename Body>
bool IsOverload(OxelLib::http::status_code status, Body body) {
    if (status == OxelLib::http::status_codes::TooManyRequests) return true;
    return status == OxelLib::http::status_codes::BadRequest && OneDriveErrorText(body()) == kOverloadMessage;
}

OxelLib::http::throttle_verdict OverloadRule(OxelLib::http::throttle_answer& answer) {
    OxelLib::http::throttle_verdict verdict;
    verdict.throttled = IsOverload(answer.Status(), [&] { return answer.Json(); });
    if (verdict.throttled &&
        !OxelLib::http::RetryAfterSeconds(answer.Header("Retry-After"), answer.Header("Date"))) {
        verdict.askedSeconds = kWaitWithoutRetryAfter;
    }
    return verdict;
}

}  // namespace

std::shared_ptr<const OxelLib::http::throttle_policy> OverloadPolicy() {
    auto policy = OneDriveThrottlePolicy();
    policy->serviceRule = OverloadRule;
    policy->maxWaits = kWaitsPerRequest;
    policy->maxTotalSeconds = kWaitsPerRequest * policy->maxWaitSeconds;
    return policy;
}

namespace {

OneDriveFlavour BusinessFlavour() {
    OneDriveFlavour flavour = CommonFlavour(ThisService(), OneDriveBusinessUrls::kApiBase);
    flavour.overloaded = [](const OxelLib::http::result& outcome) {
        return IsOverload(outcome.StatusCode(), [&] { return outcome.Json(); });
    };
    flavour.uploadNetworkOperation = L"file uploading";
    return flavour;
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new OneDriveStorage(log, link, BusinessFlavour());
}
