#include "OneDriveBusiness.h"
#include "OneDriveStorage.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = OneDriveDescriptor();
    service.identity.name = L"OneDrive for Business";
    service.identity.originVariable = "CONNECTOR_ORIGIN_ONEDRIVE_BIZ";
    // Client identifier and secret come from the build (see README): the
    // same application registration as OneDrive's.
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    service.identity.authorizationEndpoint = OneDriveBusinessUrls::kAuthorize;
    service.identity.tokenEndpoint = OneDriveBusinessUrls::kToken;
    service.identity.scope = OneDriveBusinessUrls::kScope;
    service.throttle = OverloadPolicy();
    service.timeout = std::chrono::seconds(1200);
    return service;
}
