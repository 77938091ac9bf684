#include "DropboxPlugin.h"

#include "DropboxService.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new DropboxUserStorage(log, link); }

DropboxUserStorage::DropboxUserStorage(ILog* log, ILink* link)
    : DropboxStorage(log, link, ThisService().StorageValues(), DropboxApiAddresses(ThisService())) {}
