#include "host/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace LocalFiles {

bool ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
    attributes = AttributesOf(info);
    return true;
}

CFileAttributes AttributesOf(const struct statx& info) {
    CFileAttributes attributes;
    attributes.ModificationTime = info.stx_mtime.tv_sec;
    attributes.ValidFields = ValidField::ModificationTime | ValidField::Size;
    if (info.stx_mask & STATX_BTIME) {
        attributes.CreationTime = info.stx_btime.tv_sec;
        attributes.ValidFields |= ValidField::CreationTime;
    }
    attributes.Size = info.stx_size;
    attributes.Attributes = S_ISDIR(info.stx_mode) ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    return attributes;
}

bool ApplyTimes(const std::string& path, const CFileAttributes& attributes) {
    if ((attributes.ValidFields & ValidField::ModificationTime) == 0) return true;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = 0;
    times[1].tv_sec = attributes.ModificationTime;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A backslash is part of a local name, not a separator.
std::string BaseName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace LocalFiles
