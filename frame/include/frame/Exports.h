#pragma once
#include "frame/HostInterfaces.h"
#include "frame/StorageInterface.h"

class IPluginInfo;

// Each connector defines how its one storage class is made.
IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link);

extern "C" {
__attribute__((visibility("default"))) IPluginInfo* GetPluginInfo();
__attribute__((visibility("default"))) IBackupDataWrite* GetBackupDataWrite(ILog* log, ILink* link);
__attribute__((visibility("default"))) IBackupDataRead* GetBackupDataRead(ILog* log, ILink* link);
}
