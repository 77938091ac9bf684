#include "DropboxPlugin.h"

#include "DropboxService.h"
#include "frame/Exports.h"

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

PluginImplementation::PluginImplementation(ILog* log, ILink* link)
    : DropboxStorage(log, link,
                     DropboxServiceValues(kDropboxServiceName, DropboxEndpoints(), OXEL_CLIENT_ID, OXEL_CLIENT_SECRET),
                     DropboxApiAddresses(DropboxEndpoints())) {}
