#include "DropboxPlugin.h"

#include "DropboxService.h"
#include "frame/Exports.h"

namespace {

CloudServiceValues DropboxValues() {
    CloudServiceValues values = DropboxServiceValues(kDropboxServiceName);
    values.clientId = OXEL_CLIENT_ID;
    values.clientSecret = OXEL_CLIENT_SECRET;
    values.authorizationEndpoint = DropboxEndpoints().Resolve(std::string(DropboxUrls::kAuthorize));
    values.tokenEndpoint = DropboxEndpoints().Resolve(std::string(DropboxUrls::kToken));
    return values;
}

DropboxAddresses DropboxApi() {
    return DropboxAddresses{DropboxEndpoints().Resolve(std::string(DropboxUrls::kRpcBase)),
                            DropboxEndpoints().Resolve(std::string(DropboxUrls::kContentBase))};
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

PluginImplementation::PluginImplementation(ILog* log, ILink* link)
    : DropboxStorage(log, link, DropboxValues(), DropboxApi()) {}
