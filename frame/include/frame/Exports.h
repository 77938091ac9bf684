#pragma once
#include "frame/EntryPoints.h"

// Each connector defines how its one storage class is made.
IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link);

// Declared through the installed function types, so that a definition that
// strayed from what hosts call does not compile.
extern "C" {
__attribute__((visibility("default"))) GetPluginInfoFunction GetPluginInfo;
__attribute__((visibility("default"))) GetBackupDataWriteFunction GetBackupDataWrite;
__attribute__((visibility("default"))) GetBackupDataReadFunction GetBackupDataRead;
}
