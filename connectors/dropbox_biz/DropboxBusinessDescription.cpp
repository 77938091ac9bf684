#include "DropboxBusinessPlugin.h"
#include "DropboxService.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = DropboxDescriptor();
    // Name, origin variable, application (from the build, see README),
    // sign-in addresses, scope, redirect ports.
    service.identity = CloudIdentity{L"Dropbox Business",
                                     "CONNECTOR_ORIGIN_DROPBOX_BIZ",
                                     OXEL_CLIENT_ID,
                                     OXEL_CLIENT_SECRET,
                                     DropboxUrls::kAuthorize,
                                     DropboxUrls::kToken,
                                     DropboxBusinessUrls::kScope,
                                     RedirectPorts{}};
    service.logName = L"DropboxBusiness";
    return service;
}
