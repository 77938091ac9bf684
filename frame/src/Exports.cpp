#include "frame/Exports.h"

#include "frame/PluginInfo.h"

IPluginInfo* GetPluginInfo() { return new PluginInfo(); }

// A throwing constructor frees its own memory; the exception is meant for
// the host (a failed token renewal, for instance) and leaves as it is.
IBackupDataWrite* GetBackupDataWrite(ILog* log, ILink* link) { return CreatePluginImplementation(log, link); }

IBackupDataRead* GetBackupDataRead(ILog* log, ILink* link) {
    return static_cast<IBackupDataRead*>(CreatePluginImplementation(log, link));
}
