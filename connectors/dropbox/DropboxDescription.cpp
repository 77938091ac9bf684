#include "DropboxPlugin.h"
#include "DropboxService.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = DropboxDescriptor();
    // Name, origin variable, application (from the build, see README),
    // sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"Dropbox",
                                     "CONNECTOR_ORIGIN_DROPBOX",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     DropboxUrls::kAuthorize,
                                     DropboxUrls::kToken,
                                     L"",
                                     RedirectPorts{}};
    return service;
}
