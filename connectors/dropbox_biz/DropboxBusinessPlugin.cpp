#include "DropboxBusinessPlugin.h"

#include "DropboxService.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new DropboxTeamStorage(log, link); }

// The tables are loaded before the host gets the object; a load that
// fails is logged, and the tables are loaded again when a name is missed.
// Without a stored credential every team call could only fail: none is
// sent until an operation needs one.
DropboxTeamStorage::DropboxTeamStorage(ILog* log, ILink* link)
    : DropboxStorage(log, link, ThisService().StorageValues(), DropboxApiAddresses(ThisService())),
      teamBase_(ThisService().Resolve(DropboxBusinessUrls::kTeamBase)) {
    if (GetValueFromLink("Password").empty()) return;
    Guarded([this] { return LoadTeamFolders(nullptr); });
    Guarded([this] { return LoadMembers(nullptr); });
    Guarded([this] { return LoadAdminId(); });
}
