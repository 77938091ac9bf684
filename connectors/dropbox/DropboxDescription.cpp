#include "DropboxPlugin.h"
#include "DropboxService.h"
#include "frame/CloudDescription.h"

const wchar_t* const kDropboxServiceName = L"Dropbox";

// Client identifier and secret come from the build (see README).
const EndpointResolver& DropboxEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_DROPBOX");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (DropboxEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        kDropboxServiceName,
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, DropboxUrls::kAuthorize, DropboxUrls::kToken, L"",
                        RedirectPortRange(8090, 8130, 10)},
        DropboxEndpoints());
    return description;
}
