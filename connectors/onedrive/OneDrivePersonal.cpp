#include "OneDrivePersonal.h"

#include "OneDriveStorage.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    const OneDriveAddresses addresses{OneDriveUrls::kApiBase, OneDriveUrls::kAuthorize, OneDriveUrls::kToken,
                                      OneDriveUrls::kScope};
    return new PluginImplementation(
        log, link,
        CommonFlavour(kOneDriveServiceName, OneDriveEndpoints(), addresses, OXEL_CLIENT_ID, OXEL_CLIENT_SECRET));
}
