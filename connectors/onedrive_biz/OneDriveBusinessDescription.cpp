#include "OneDriveBusiness.h"
#include "OneDriveStorage.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = OneDriveDescriptor();
    // Name, origin variable, application (from the build, see README;
    // OneDrive's registration), sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"OneDrive for Business",
                                     "CONNECTOR_ORIGIN_ONEDRIVE_BIZ",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     OneDriveBusinessUrls::kAuthorize,
                                     OneDriveBusinessUrls::kToken,
                                     OneDriveBusinessUrls::kScope,
                                     RedirectPorts{}};
    service.throttle = OverloadPolicy();
    service.timeout = std::chrono::seconds(1200);
    return service;
}
