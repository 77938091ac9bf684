#include "YandexService.h"

#include "rest/Json.h"

namespace {

// Error answers carry "message" (in the user's language), "description"
// (in English) and "error" (the error's name).
std::string YandexErrorText(const OxelLib::json::value& body) {
    for (const char* field : {"message", "description"}) {
        if (body.IsObject() && body.HasString(field)) return body.At(field).AsString();
    }
    return std::string();
}

}  // namespace

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service;
    // Name, origin variable, application (from the build, see README),
    // sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"Yandex Disk",
                                     "CONNECTOR_ORIGIN_YADISK",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     YandexUrls::kAuthorize,
                                     YandexUrls::kToken,
                                     L"",
                                     RedirectPorts{}};
    service.trials = 7;
    // "Authorization: OAuth <token>".
    service.authorizationScheme = 0;
    service.errorText = YandexErrorText;
    return service;
}
