#include "SearchPath.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

#include "OxelLib/Strings.h"

namespace {

bool IsRunnable(const boost::filesystem::path& candidate) {
    boost::system::error_code error;
    return boost::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::string BPSearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path != nullptr) {
        for (const auto& directory : OxelLib::strings::Split(path, ":")) {
            if (directory.empty()) continue;
            const boost::filesystem::path candidate = boost::filesystem::path(directory) / name;
            if (IsRunnable(candidate)) return candidate.string();
        }
    }
    boost::system::error_code error;
    const boost::filesystem::path local = boost::filesystem::current_path(error) / name;
    if (!error && IsRunnable(local)) return local.string();
    return std::string();
}
