#include "OneDrivePersonal.h"
#include "OneDriveStorage.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = OneDriveDescriptor();
    service.identity.name = L"OneDrive";
    service.identity.originVariable = "CONNECTOR_ORIGIN_ONEDRIVE";
    // Client identifier and secret come from the build (see README).
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    service.identity.authorizationEndpoint = OneDriveUrls::kAuthorize;
    service.identity.tokenEndpoint = OneDriveUrls::kToken;
    service.identity.scope = OneDriveUrls::kScope;
    return service;
}
