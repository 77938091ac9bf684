#include "rest/StagingChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "OxelLib/System.h"

namespace OxelLib {
namespace http {

staging_chunks::staging_chunks(const std::string& path, std::size_t chunkSize, const stop_flag* stop)
    : path_(path), chunkSize_(std::max<std::size_t>(chunkSize, 1)), stop_(stop) {}

staging_chunks::~staging_chunks() { Close(); }

void staging_chunks::Close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool staging_chunks::Open() {
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
        failure_ = OxelLib::system::GetErrnoNameString(errno);
        return false;
    }
    total_ = static_cast<std::uint64_t>(status.st_size);
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total_, chunkSize_)));
    return true;
}

bool staging_chunks::ChunkAt(std::uint64_t offset, file_chunk& chunk) {
    if (Stopped()) {
        failure_ = "the upload was stopped";
        return false;
    }
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(total_ - std::min(offset, total_), chunkSize_));
    buffer_.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(descriptor_, buffer_.data() + done, size - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A staging file that shrank under us is as broken as one that
            // cannot be read.
            failure_ = got < 0 ? OxelLib::system::GetErrnoNameString(errno) : std::string("the file is shorter");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    chunk.data = buffer_.data();
    chunk.size = size;
    chunk.offset = offset;
    chunk.last = offset + size >= total_;
    return true;
}

}  // namespace http
}  // namespace OxelLib
