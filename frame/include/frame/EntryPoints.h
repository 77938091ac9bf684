#pragma once
#include "frame/HostInterfaces.h"
#include "frame/PluginInfo.h"
#include "frame/StorageInterface.h"

// The three functions every plug-in library exports with C linkage, under
// the names below. A host finds them with dlsym (PluginLibrary.h does).
extern "C" {
// A new description of the plug-in; the host frees it with Destroy().
using GetPluginInfoFunction = IPluginInfo*();
// A new storage object writing to `log` and keeping its settings in `link`,
// both the host's and both outliving the object; the host frees it with
// Destroy(). The two make the same full object, seen through its read or
// write interface. A cloud plug-in that cannot renew its sign-in here
// throws (std::exception) instead of returning.
using GetBackupDataReadFunction = IBackupDataRead*(ILog* log, ILink* link);
using GetBackupDataWriteFunction = IBackupDataWrite*(ILog* log, ILink* link);
}

namespace OxelPlugins {
inline constexpr char kGetPluginInfo[] = "GetPluginInfo";
inline constexpr char kGetBackupDataRead[] = "GetBackupDataRead";
inline constexpr char kGetBackupDataWrite[] = "GetBackupDataWrite";
}  // namespace OxelPlugins
