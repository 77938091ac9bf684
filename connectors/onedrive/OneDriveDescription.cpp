#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& OneDriveEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_ONEDRIVE");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (OneDriveEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"OneDrive",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://login.live.com/oauth20_authorize.srf", "https://login.live.com/oauth20_token.srf", L"onedrive.readwrite offline_access",
                        RedirectPortRange(8090, 8130, 10)},
        OneDriveEndpoints());
    return description;
}
