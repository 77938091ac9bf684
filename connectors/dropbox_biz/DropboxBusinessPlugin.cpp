#include "DropboxBusinessPlugin.h"

#include "DropboxService.h"
#include "frame/Exports.h"

namespace {

CloudServiceValues DropboxBusinessValues() {
    CloudServiceValues values = DropboxServiceValues(kDropboxBusinessServiceName);
    values.clientId = OXEL_CLIENT_ID;
    values.clientSecret = OXEL_CLIENT_SECRET;
    values.authorizationEndpoint = DropboxBusinessEndpoints().Resolve(std::string(DropboxUrls::kAuthorize));
    values.tokenEndpoint = DropboxBusinessEndpoints().Resolve(std::string(DropboxUrls::kToken));
    return values;
}

DropboxAddresses DropboxBusinessApi() {
    return DropboxAddresses{DropboxBusinessEndpoints().Resolve(std::string(DropboxUrls::kRpcBase)),
                            DropboxBusinessEndpoints().Resolve(std::string(DropboxUrls::kContentBase))};
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

// The tables are loaded before the host gets the object; a load that
// fails is logged, and the tables are loaded again when a name is missed.
PluginImplementation::PluginImplementation(ILog* log, ILink* link)
    : DropboxStorage(log, link, DropboxBusinessValues(), DropboxBusinessApi()),
      teamBase_(DropboxBusinessEndpoints().Resolve(std::string(DropboxBusinessUrls::kTeamBase))) {
    Guarded([this] { return LoadTeamFolders(nullptr); });
    Guarded([this] { return LoadMembers(nullptr); });
    Guarded([this] { return LoadAdminId(); });
}
