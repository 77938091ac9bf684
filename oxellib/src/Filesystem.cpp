#include "OxelLib/Filesystem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

void WroteBehind(int descriptor, std::uint64_t end, std::size_t written) noexcept {
    const std::uint64_t step = kWriteBehindStep;
    const std::uint64_t before = (end - std::min<std::uint64_t>(written, end)) / step * step;
    const std::uint64_t now = end / step * step;
    if (now == before) return;
    ::sync_file_range(descriptor, static_cast<off_t>(before), static_cast<off_t>(now - before),
                      SYNC_FILE_RANGE_WRITE);
    const std::uint64_t from = before < step ? 0 : before - step;
    if (now - step <= from) return;
    const auto start = static_cast<off_t>(from);
    const auto length = static_cast<off_t>(now - step - from);
    ::sync_file_range(descriptor, start, length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(descriptor, start, length, POSIX_FADV_DONTNEED);
}

}  // namespace filesystem
}  // namespace OxelLib
