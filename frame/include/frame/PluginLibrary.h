#pragma once
#include <dlfcn.h>
#include <string>

#include "frame/EntryPoints.h"

namespace OxelPlugins {

struct EntryPoints {
    GetPluginInfoFunction* getPluginInfo = nullptr;
    GetBackupDataReadFunction* getBackupDataRead = nullptr;
    GetBackupDataWriteFunction* getBackupDataWrite = nullptr;
};

namespace detail {
template <typename Function>
bool FindEntryPoint(void* library, const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(::dlsym(library, name));
    return function != nullptr;
}
}  // namespace detail

// Loads the plug-in library at `path` and finds its entry points. False,
// with the reason in `error`, when it cannot be loaded or lacks one.
//
// The library is loaded for good (RTLD_NODELETE), so a dlclose of it does
// nothing: the REST library's worker threads may still be running plug-in
// code when its last object has been destroyed. RTLD_LOCAL: each plug-in
// keeps its own copy of the code it carries.
inline bool LoadPlugin(const std::string& path, EntryPoints& found, std::string& error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = "cannot load plug-in: " + std::string(reason != nullptr ? reason : path);
        return false;
    }
    EntryPoints points;
    const char* missing = !detail::FindEntryPoint(library, kGetPluginInfo, points.getPluginInfo)         ? kGetPluginInfo
                          : !detail::FindEntryPoint(library, kGetBackupDataRead, points.getBackupDataRead)   ? kGetBackupDataRead
                          : !detail::FindEntryPoint(library, kGetBackupDataWrite, points.getBackupDataWrite) ? kGetBackupDataWrite
                                                                                                           : nullptr;
    if (missing != nullptr) {
        error = path + " does not export " + missing;
        return false;
    }
    found = points;
    return true;
}

}  // namespace OxelPlugins
