#include "OneDriveBusiness.h"
#include "frame/CloudDescription.h"

const wchar_t* const kOneDriveBusinessServiceName = L"OneDrive for Business";

// Client identifier and secret come from the build (see README): the same
// application registration as OneDrive's.
const EndpointResolver& OneDriveBusinessEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_ONEDRIVE_BIZ");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (OneDriveBusinessEndpoints(), true);

const std::string& GetOnedriveEndpoint() {
    static const std::string base = OneDriveBusinessEndpoints().Resolve(std::string(OneDriveBusinessUrls::kApiBase));
    return base;
}

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        kOneDriveBusinessServiceName,
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, OneDriveBusinessUrls::kAuthorize,
                        OneDriveBusinessUrls::kToken, OneDriveBusinessUrls::kScope,
                        RedirectPortRange(8090, 8130, 10)},
        OneDriveBusinessEndpoints());
    return description;
}
