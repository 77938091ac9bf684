#include "OneDrivePersonal.h"

#include "OneDriveStorage.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new OneDriveStorage(log, link, CommonFlavour(ThisService(), OneDriveUrls::kApiBase));
}
