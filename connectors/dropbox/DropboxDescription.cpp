#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& DropboxEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_DROPBOX");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (DropboxEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"Dropbox",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://www.dropbox.com/oauth2/authorize", "https://api.dropboxapi.com/oauth2/token", L"",
                        RedirectPortRange(8090, 8130, 10)},
        DropboxEndpoints());
    return description;
}
