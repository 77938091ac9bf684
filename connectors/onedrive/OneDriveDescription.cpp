#include "OneDrivePersonal.h"
#include "OneDriveStorage.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = OneDriveDescriptor();
    // Name, origin variable, application (from the build, see README),
    // sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"OneDrive",
                                     "CONNECTOR_ORIGIN_ONEDRIVE",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     OneDriveUrls::kAuthorize,
                                     OneDriveUrls::kToken,
                                     OneDriveUrls::kScope,
                                     RedirectPorts{}};
    return service;
}
