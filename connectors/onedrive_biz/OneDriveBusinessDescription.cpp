#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& OneDriveBusinessEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_ONEDRIVE_BIZ");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (OneDriveBusinessEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"OneDrive for Business",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize", "https://login.microsoftonline.com/common/oauth2/v2.0/token", L"files.readwrite.all offline_access",
                        RedirectPortRange(8090, 8130, 10)},
        OneDriveBusinessEndpoints());
    return description;
}
