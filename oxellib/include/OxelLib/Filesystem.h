#pragma once
#include <cstddef>
#include <cstdint>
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

// For a file written once from start to end whose pages are of no use in
// the page cache afterwards (a staging copy, a restored file that is
// flushed before it takes its name): every kWriteBehindStep bytes the step
// just written starts its write-back, and the one before it is waited for
// and given up, so that writing the file reuses the same few megabytes of
// pages; taking a fresh page for each of its bytes is most of the CPU such
// a write costs. Call after every write that ended at `end` and wrote
// `written` bytes. Advice only: a call that fails leaves the pages where
// they are.
constexpr std::uint64_t kWriteBehindStep = 16u << 20;
void WroteBehind(int descriptor, std::uint64_t end, std::size_t written) noexcept;

}  // namespace filesystem
}  // namespace OxelLib
