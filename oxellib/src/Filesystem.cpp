#include "OxelLib/Filesystem.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace OxelLib {
namespace filesystem {

std::string GetUniqueTempFilePath(const std::string& folder) {
    std::string base = folder;
    if (base.empty()) {
        std::error_code ignored;
        base = std::filesystem::temp_directory_path(ignored).string();
        if (base.empty()) base = "/tmp";
    }
    if (base.back() != '/') base.push_back('/');
    std::string pattern = base + "oxel-staging-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates with O_EXCL and mode 0600: nobody else can pre-create or
    // read the staging file.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create staging file in '" + base + "'");
    }
    ::close(fd);
    return std::string(name.data());
}

void SafeDeleteFile(const char* path) noexcept {
    if (path != nullptr && *path != '\0') ::unlink(path);
}

}  // namespace filesystem
}  // namespace OxelLib
