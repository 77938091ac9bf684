#include "host/PluginLoader.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

template <typename Fn>
Fn Lookup(void* library, const char* name, const std::string& path) {
    dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) throw std::runtime_error(path + " does not export " + name);
    return reinterpret_cast<Fn>(symbol);
}

std::string ResolvePath(const std::string& nameOrPath, const std::string& pluginsDir) {
    if (nameOrPath.find('/') != std::string::npos) return nameOrPath;
    std::string file = nameOrPath;
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) {
        if (file.find("_connector") == std::string::npos) file += "_connector";
        file += ".so";
    }
    return pluginsDir + "/" + file;
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& nameOrPath, const std::string& pluginsDir)
    : path_(ResolvePath(nameOrPath, pluginsDir)) {
    // RTLD_LOCAL: every plug-in keeps its own copy of the shared code.
    void* library = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
    GetPluginInfo = Lookup<GetPluginInfoFn>(library, "GetPluginInfo", path_);
    GetBackupDataWrite = Lookup<GetBackupDataWriteFn>(library, "GetBackupDataWrite", path_);
    GetBackupDataRead = Lookup<GetBackupDataReadFn>(library, "GetBackupDataRead", path_);
}

std::string LoadedPlugin::Deliverable() const {
    return std::filesystem::path(path_).stem().string();
}

std::string DefaultPluginsDir() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "lib/plugins";
    const auto installed = (exe.parent_path() / OXEL_INSTALLED_PLUGINS).lexically_normal();
    if (std::filesystem::is_directory(installed, error)) return installed.string();
    return (exe.parent_path().parent_path() / "lib" / "plugins").string();
}

std::vector<std::string> InstalledPlugins(const std::string& pluginsDir) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pluginsDir, error))
        if (entry.path().extension() == ".so") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}
