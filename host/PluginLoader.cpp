#include "host/PluginLoader.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "frame/PluginLibrary.h"

namespace {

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
    OxelPlugins::EntryPoints found;
    std::string error;
    if (!OxelPlugins::LoadPlugin(path_, found, error)) throw std::runtime_error(error);
    GetPluginInfo = found.getPluginInfo;
    GetBackupDataWrite = found.getBackupDataWrite;
    GetBackupDataRead = found.getBackupDataRead;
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
