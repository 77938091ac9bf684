#include "OneDrivePersonal.h"

#include "OneDriveStorage.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new PluginImplementation(log, link, CommonFlavour(OneDriveService(), OneDriveUrls::kApiBase));
}
