#pragma once
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "OxelLib/FileAttributes.h"

// Local file-system helpers of the host.
namespace LocalFiles {

// Times and size of a local file as the storage interface carries them
// (creation time only where the file system keeps one).
bool ReadAttributes(const std::string& path, CFileAttributes& attributes);
// The same from what statx gave (STATX_BASIC_STATS | STATX_BTIME).
CFileAttributes AttributesOf(const struct statx& info);
// Applies a valid modification time; creation times cannot be set here.
bool ApplyTimes(const std::string& path, const CFileAttributes& attributes);
bool IsDirectory(const std::string& path);
std::string BaseName(const std::string& path);
std::string FolderOf(const std::string& path);

}  // namespace LocalFiles
