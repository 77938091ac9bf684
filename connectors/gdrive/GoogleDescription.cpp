#include "GoogleService.h"
#include "frame/CloudDescription.h"

const wchar_t* const kGoogleServiceName = L"Google Drive";

// Client identifier and secret come from the build (see README).
const EndpointResolver& GoogleEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_GDRIVE");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (GoogleEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        kGoogleServiceName,
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, GoogleUrls::kAuthorize, GoogleUrls::kToken,
                        GoogleUrls::kScope, RedirectPortRange(8090, 8180, 10)},
        GoogleEndpoints());
    return description;
}
