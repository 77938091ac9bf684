#include "DropboxBusinessPlugin.h"
#include "DropboxService.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = DropboxDescriptor();
    service.identity.name = L"Dropbox Business";
    service.logName = L"DropboxBusiness";
    service.identity.originVariable = "CONNECTOR_ORIGIN_DROPBOX_BIZ";
    // Client identifier and secret come from the build (see README).
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    service.identity.scope = DropboxBusinessUrls::kScope;
    return service;
}
