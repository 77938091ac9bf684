#include "GoogleService.h"
#include "rest/Throttling.h"

namespace {

const OxelLib::json::value& ErrorObject(const OxelLib::json::value& body) {
    static const OxelLib::json::value none;
    return body.IsObject() && body.HasObject("error") ? body.At("error") : none;
}

// The documented error object: {"error": {"errors": [...], "code", "message"}}.
std::string GoogleErrorText(const OxelLib::json::value& body) {
    const auto& error = ErrorObject(body);
    return error.HasString("message") ? error.At("message").AsString() : std::string();
}

// Rate limits are 429 (shared by every service) and 403 with one of these
// reasons; other 403 answers (permissions, a quota of storage) are final.
OxelLib::http::throttle_verdict GoogleThrottling(OxelLib::http::throttle_answer& answer) {
    OxelLib::http::throttle_verdict verdict;
    if (answer.Status() != OxelLib::http::status_codes::Forbidden) return verdict;
    const auto& error = ErrorObject(answer.Json());
    if (!error.HasArray("errors")) return verdict;
    for (const auto& item : error.At("errors").AsArray()) {
        if (!item.HasString("reason")) continue;
        const std::string reason = item.At("reason").AsString();
        if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") verdict.throttled = true;
    }
    return verdict;
}

}  // namespace

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service;
    // Name, origin variable, application (from the build, see README),
    // sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"Google Drive",
                                     "CONNECTOR_ORIGIN_GDRIVE",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     GoogleUrls::kAuthorize,
                                     GoogleUrls::kToken,
                                     GoogleUrls::kScope,
                                     RedirectPorts{8090, 8180, 10}};
    auto throttle = std::make_shared<OxelLib::http::throttle_policy>();
    throttle->serviceRule = GoogleThrottling;
    service.throttle = throttle;
    // Tokens renewed and stored: the service answers a renewal without a
    // refresh token, and then nothing is written; should it ever send a new
    // one, the stored one may no longer be valid, so the new one is kept.
    service.errorText = GoogleErrorText;
    return service;
}
