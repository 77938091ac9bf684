#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& GoogleEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_GDRIVE");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (GoogleEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"Google Drive",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://accounts.google.com/o/oauth2/v2/auth", "https://www.googleapis.com/oauth2/v4/token", L"https://www.googleapis.com/auth/drive",
                        RedirectPortRange(8090, 8180, 10)},
        GoogleEndpoints());
    return description;
}
