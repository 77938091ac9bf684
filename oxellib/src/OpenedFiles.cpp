#include "OxelLib/OpenedFiles.h"

OpenedFile::OpenedFile(const FileAccessMode::ID& mode) : mode_(mode) {}
OpenedFile::~OpenedFile() = default;
const FileAccessMode::ID& OpenedFile::GetMode() const { return mode_; }

AllOpenedFiles::AllOpenedFiles() = default;

unsigned int AllOpenedFiles::add(OpenedFile* file) {
    std::shared_ptr<OpenedFile> owned(file);
    // Wrap-around after 2^32 opens must not reuse a handle that is still open.
    while (next_ == 0 || Files.count(next_) != 0) ++next_;
    const unsigned int handle = next_++;
    Files.emplace(handle, std::move(owned));
    return handle;
}
