#include "OneDrivePersonal.h"
#include "frame/CloudDescription.h"

const wchar_t* const kOneDriveServiceName = L"OneDrive";

// Client identifier and secret come from the build (see README).
const EndpointResolver& OneDriveEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_ONEDRIVE");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (OneDriveEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        kOneDriveServiceName,
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, OneDriveUrls::kAuthorize, OneDriveUrls::kToken,
                        OneDriveUrls::kScope, RedirectPortRange(8090, 8130, 10)},
        OneDriveEndpoints());
    return description;
}
