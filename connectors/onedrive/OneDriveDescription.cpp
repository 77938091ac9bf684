#include "OneDrivePersonal.h"
#include "OneDriveStorage.h"

namespace {

ServiceDescriptor PersonalDescriptor() {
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

// The override is read once, when the library is loaded.
const bool kServiceMadeAtLoad = (OneDriveService(), true);

}  // namespace

const CloudService& OneDriveService() {
    static const CloudService service(PersonalDescriptor());
    return service;
}

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = OneDriveService().Describe();
    return description;
}
