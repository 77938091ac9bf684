#pragma once
#include <memory>
#include <string>
#include <vector>

#include "frame/EntryPoints.h"

// One plug-in library opened with dlopen and its three entry points. The
// library stays loaded until the process ends: worker threads of the REST
// library may still run plug-in code after its objects are destroyed.
class LoadedPlugin {
public:
    // `nameOrPath`: a path (holding '/'), a deliverable name
    // ("yadisk_connector") or its short form ("yadisk"), looked up in
    // `pluginsDir`. Throws std::runtime_error with dlerror's text.
    LoadedPlugin(const std::string& nameOrPath, const std::string& pluginsDir);

    const std::string& Path() const { return path_; }
    std::string Deliverable() const;
    GetPluginInfoFunction* GetPluginInfo;
    GetBackupDataWriteFunction* GetBackupDataWrite;
    GetBackupDataReadFunction* GetBackupDataRead;

private:
    std::string path_;
};

struct DestroyInfo {
    void operator()(IPluginInfo* info) const { info->Destroy(); }
};
struct DestroyStorage {
    void operator()(IBackupDataRead* storage) const { storage->Destroy(); }
};
using InfoPtr = std::unique_ptr<IPluginInfo, DestroyInfo>;

// Folder of the installed plug-ins, found from the host's own folder (in a
// build tree: lib/plugins beside the host's bin/).
std::string DefaultPluginsDir();
// Every "*.so" of the folder, sorted.
std::vector<std::string> InstalledPlugins(const std::string& pluginsDir);
