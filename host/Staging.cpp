#include "host/Staging.h"

#include <ftw.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <vector>

#include "host/Interruption.h"

namespace Staging {

std::string DefaultBase(const char* tmpdir) {
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/var/tmp";
}

RunFolder::RunFolder(const std::string& base) {
    std::string pattern = base;
    if (pattern.empty() || pattern.back() != '/') pattern.push_back('/');
    pattern += "plugin-host-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return;
    path_ = name.data();
    Interruption::TrackFolder(path_);
}

RunFolder::~RunFolder() {
    if (path_.empty()) return;
    RemoveTree(path_);
    Interruption::UntrackFolder(path_);
}

std::optional<std::uint64_t> FreeRoom(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void RemoveTree(const std::string& folder) {
    ::nftw(
        folder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace Staging
