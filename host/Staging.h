#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Where the plug-ins stage whole files before an upload. Without a
// "WSTempPath" in the link the host chooses: TMPDIR, else /var/tmp, which
// lies on a disk (/tmp is often a RAM disk, too small for a backup's
// files). Every run stages in a folder of its own below that, removed with
// whatever is in it when the run ends, also at a signal.
namespace Staging {

// The folder to stage in when the link names none; `tmpdir` is TMPDIR's
// value or null.
std::string DefaultBase(const char* tmpdir);

// The run's own folder below `base`; empty when it cannot be made (the
// plug-in then reports the staging folder itself).
class RunFolder {
public:
    explicit RunFolder(const std::string& base);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Bytes free for an unprivileged writer in the file system of `folder`.
std::optional<std::uint64_t> FreeRoom(const std::string& folder);

// Removes `folder` and everything in it; safe in the signal thread.
void RemoveTree(const std::string& folder);

}  // namespace Staging
