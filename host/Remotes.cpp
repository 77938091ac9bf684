#include "host/Remotes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "host/LinkFile.h"

namespace Remotes {

namespace {

constexpr const char* kSuffix = ".link";

bool MakeOne(const std::string& path, std::string& reason) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    reason = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-';
    });
}

std::string Folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG says a relative value is to be ignored.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/oxel-plugins/remotes";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/oxel-plugins/remotes";
    return {};
}

std::string LinkPathOf(const std::string& name) { return Folder() + "/" + name + kSuffix; }

bool MakeFolder(std::string& reason) {
    const std::string folder = Folder();
    if (folder.empty()) {
        reason = "neither XDG_CONFIG_HOME nor HOME names a folder for the remotes";
        return false;
    }
    // Each level in turn: the configuration folder itself may be new too.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        if (!MakeOne(folder.substr(0, at), reason)) return false;
    return MakeOne(folder, reason);
}

std::optional<Remote> Find(const std::string& name) {
    if (!ValidName(name) || Folder().empty()) return std::nullopt;
    const std::string path = LinkPathOf(name);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    try {
        LinkFile link(path);
        std::string plugin;
        if (!link.Get(kPluginKey, plugin) || plugin.empty()) return std::nullopt;
        return Remote{name, plugin, path};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Remote> List() {
    std::vector<Remote> remotes;
    const std::string folder = Folder();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) return remotes;
    const std::string suffix = kSuffix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (auto remote = Find(file.substr(0, file.size() - suffix.size()))) remotes.push_back(*remote);
    }
    ::closedir(dir);
    std::sort(remotes.begin(), remotes.end(), [](const Remote& a, const Remote& b) { return a.name < b.name; });
    return remotes;
}

std::optional<std::pair<Remote, std::string>> Split(const std::string& operand) {
    const auto colon = operand.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto remote = Find(operand.substr(0, colon));
    if (!remote) return std::nullopt;
    return std::make_pair(*remote, operand.substr(colon + 1));
}

}  // namespace Remotes
