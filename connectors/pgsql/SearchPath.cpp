/*
 * Finds the executable of a PostgreSQL tool on disk and words the message for when there is none.
 * BPSearchPath tries its sources in a fixed order, a set tool folder alone or else PATH and then
 * the installed versions, and returns the first candidate that IsRunnable accepts. The folders are
 * read anew when needed; nothing is cached between calls.
 */
#include "SearchPath.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "OxelLib/Strings.h"

namespace fs = boost::filesystem;

namespace {

bool IsRunnable(const fs::path& candidate) {
    // With an error code, a missing path counts as not runnable instead of throwing. The test for
    // a regular file is needed because X_OK can also hold for a folder.
    boost::system::error_code error;
    return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

// The major version in a folder name such as "15" or "pgsql-16"; -1 if none.
int MajorVersion(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return -1;
    int version = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // The bound is tested before the multiplication, so version is at most 10000 there and
        // cannot overflow an int. Anything but digits after the prefix gives -1, as in
        // "pgsql-16beta".
        if (name[i] < '0' || name[i] > '9' || version > 10000) return -1;
        version = version * 10 + (name[i] - '0');
    }
    return version;
}

// bin folders of installed PostgreSQL versions, newest first: Debian's
// /usr/lib/postgresql/N/bin, the PGDG packages' /usr/pgsql-N/bin, and the
// default of a build from source.
std::vector<fs::path> InstallationFolders() {
    std::vector<std::pair<int, fs::path>> found;
    const std::pair<const char*, const char*> places[] = {{"/usr/lib/postgresql", ""}, {"/usr", "pgsql-"}};
    for (const auto& place : places) {
        boost::system::error_code error;
        for (fs::directory_iterator it(place.first, error), end; !error && it != end; it.increment(error)) {
            const int version = MajorVersion(it->path().filename().string(), place.second);
            if (version >= 0) found.emplace_back(version, it->path() / "bin");
        }
    }
    // Compares numbers, so 16 comes before 9; as text it would be the other way round.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> folders;
    for (const auto& entry : found) folders.push_back(entry.second);
    // This path names no version to sort by, so it is tried last.
    folders.emplace_back("/usr/local/pgsql/bin");
    return folders;
}

}  // namespace

std::string BPSearchPath(const std::string& name, const std::string& toolFolder) {
    if (!toolFolder.empty()) {
        const fs::path candidate = fs::path(toolFolder) / name;
        return fs::path(toolFolder).is_absolute() && IsRunnable(candidate) ? candidate.string() : std::string();
    }
    const char* path = std::getenv("PATH");
    if (path != nullptr) {
        for (const auto& directory : OxelLib::strings::Split(path, ":")) {
            if (directory.empty() || directory.front() != '/') continue;
            const fs::path candidate = fs::path(directory) / name;
            if (IsRunnable(candidate)) return candidate.string();
        }
    }
    for (const auto& folder : InstallationFolders()) {
        const fs::path candidate = folder / name;
        if (IsRunnable(candidate)) return candidate.string();
    }
    return std::string();
}

std::string ToolNotFound(const std::string& name, const std::string& toolFolder) {
    if (!toolFolder.empty()) return "The PostgreSQL tool " + name + " is not in the ToolFolder " + toolFolder + ".";
    return "The PostgreSQL tool " + name +
           " was found neither in an absolute folder of PATH nor in a PostgreSQL installation; set ToolFolder.";
}
