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

bool IsOverload(OxelLib::http::throttle_answer& answer) {
    if (answer.Status() == web::http::status_codes::TooManyRequests) return true;
    return answer.Status() == web::http::status_codes::BadRequest &&
           OneDriveErrorText(answer.Json()) == kOverloadMessage;
}

OxelLib::http::throttle_verdict OverloadRule(OxelLib::http::throttle_answer& answer) {
    OxelLib::http::throttle_verdict verdict;
    verdict.throttled = IsOverload(answer);
    if (verdict.throttled && !OxelLib::http::RetryAfterSeconds(answer.Header("Retry-After"),
                                                               answer.Header(web::http::header_names::date))) {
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
    flavour.overloaded = [](web::http::http_response& response) {
        OxelLib::http::throttle_answer answer(response);
        return IsOverload(answer);
    };
    flavour.uploadNetworkOperation = L"file uploading";
    return flavour;
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new OneDriveStorage(log, link, BusinessFlavour());
}
