#pragma once
#include <string>

namespace OxelLib {
namespace filesystem {

// Creates a new, empty file with a unique name in `folder` (exclusively,
// mode 0600) and returns its path; the file is left closed. An empty folder
// means the system's temporary folder. Throws std::system_error when the
// file cannot be created.
std::string GetUniqueTempFilePath(const std::string& folder);

// Deletes the file; never throws, result ignored.
void SafeDeleteFile(const char* path) noexcept;

}  // namespace filesystem
}  // namespace OxelLib
