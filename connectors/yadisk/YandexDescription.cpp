#include "YandexService.h"

namespace {

// Error answers carry "message" (in the user's language), "description"
// (in English) and "error" (the error's name).
std::string YandexErrorText(const web::json::value& body) {
    for (const char* field : {"message", "description"}) {
        if (body.is_object() && body.has_string_field(field)) return body.at(field).as_string();
    }
    return std::string();
}

}  // namespace

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service;
    service.identity.name = L"Yandex Disk";
    service.identity.originVariable = "CONNECTOR_ORIGIN_YADISK";
    // Client identifier and secret come from the build (see README).
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    service.identity.authorizationEndpoint = YandexUrls::kAuthorize;
    service.identity.tokenEndpoint = YandexUrls::kToken;
    service.trials = 7;
    // "Authorization: OAuth <token>".
    service.authorizationScheme = 0;
    service.errorText = YandexErrorText;
    return service;
}
