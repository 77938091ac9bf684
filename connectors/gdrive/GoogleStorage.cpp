#include "frame/Exports.h"
#include "frame/UnavailableStorage.h"

// The service operations of this connector are not built yet.
IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new UnavailableStorage(log, link, L"Google Drive", /*clearsHandle=*/false);
}
