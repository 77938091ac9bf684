#include "DropboxPlugin.h"
#include "DropboxService.h"

ServiceDescriptor DeliverableDescriptor() {
    ServiceDescriptor service = DropboxDescriptor();
    service.identity.name = L"Dropbox";
    service.identity.originVariable = "CONNECTOR_ORIGIN_DROPBOX";
    // Client identifier and secret come from the build (see README).
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    return service;
}
