#include "DropboxBusinessPlugin.h"
#include "DropboxService.h"
#include "frame/CloudDescription.h"

const wchar_t* const kDropboxBusinessServiceName = L"DropboxBusiness";

// Client identifier and secret come from the build (see README).
const EndpointResolver& DropboxBusinessEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_DROPBOX_BIZ");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (DropboxBusinessEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"Dropbox Business",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, DropboxUrls::kAuthorize, DropboxUrls::kToken,
                        DropboxBusinessUrls::kScope, RedirectPortRange(8090, 8130, 10)},
        DropboxBusinessEndpoints());
    return description;
}
