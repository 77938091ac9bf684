#include "DropboxPlugin.h"
#include "DropboxService.h"

namespace {

ServiceDescriptor PersonalDescriptor() {
    ServiceDescriptor service = DropboxDescriptor();
    service.identity.name = L"Dropbox";
    service.identity.originVariable = "CONNECTOR_ORIGIN_DROPBOX";
    // Client identifier and secret come from the build (see README).
    service.identity.clientId = OXEL_CLIENT_ID;
    service.identity.clientSecret = OXEL_CLIENT_SECRET;
    return service;
}

// The override is read once, when the library is loaded.
const bool kServiceMadeAtLoad = (DropboxService(), true);

}  // namespace

const CloudService& DropboxService() {
    static const CloudService service(PersonalDescriptor());
    return service;
}

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = DropboxService().Describe();
    return description;
}
