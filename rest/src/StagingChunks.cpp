#include "rest/StagingChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "OxelLib/System.h"
#include "rest/ChunkOverlap.h"

namespace OxelLib {
namespace http {

namespace {

// Direct reads want the buffer, the place and the length in whole blocks
// of the device; a page is a whole number of them on every device we meet.
constexpr std::size_t kDirectAlignment = 4096;

std::size_t RoundedUp(std::size_t size) {
    return (size + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
}

}  // namespace

void staging_chunks::buffer_release::operator()(std::uint8_t* bytes) const { std::free(bytes); }

staging_chunks::staging_chunks(const std::string& path, std::size_t chunkSize, const stop_flag* stop)
    : path_(path), chunkSize_(std::max<std::size_t>(chunkSize, 1)), stop_(stop) {}

staging_chunks::~staging_chunks() { Close(); }

void staging_chunks::Close() {
    if (reading_.valid()) reading_.wait();
    reading_ = {};
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    buffer_.reset();
    ahead_.reset();
    capacity_ = 0;
}

bool staging_chunks::Open() {
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    direct_ = descriptor_ >= 0;
    if (descriptor_ < 0 && errno == EINVAL) descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
        failure_ = OxelLib::system::GetErrnoNameString(errno);
        return false;
    }
    total_ = static_cast<std::uint64_t>(status.st_size);
    capacity_ = RoundedUp(std::max<std::size_t>(
        static_cast<std::size_t>(std::min<std::uint64_t>(total_, chunkSize_)), 1));
    buffer_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlignment, capacity_)));
    if (!buffer_) throw std::bad_alloc();
    return true;
}

bool staging_chunks::ReadBuffered() {
    ::close(descriptor_);
    direct_ = false;
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ >= 0) return true;
    failure_ = OxelLib::system::GetErrnoNameString(errno);
    return false;
}

bool staging_chunks::Read(std::uint8_t* into, std::uint64_t offset, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A direct read asks for whole blocks; at the end of the file it
        // gets what there is.
        const std::size_t asked = direct_ ? RoundedUp(size - done) : size - done;
        const ssize_t got = ::pread(descriptor_, into + done, asked, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EINVAL && direct_) {
            if (!ReadBuffered()) return false;
            continue;
        }
        if (got <= 0) {
            // A staging file that shrank under us is as broken as one that
            // cannot be read.
            failure_ = got < 0 ? OxelLib::system::GetErrnoNameString(errno) : std::string("the file is shorter");
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    // Read once: its pages go back for the next chunk's (see WroteToStagingFile).
    if (!direct_) ::posix_fadvise(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
    return true;
}

std::size_t staging_chunks::SizeAt(std::uint64_t offset) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(total_ - std::min(offset, total_), chunkSize_));
}

void staging_chunks::ReadAhead(std::uint64_t offset) {
    if (!ahead_) {
        ahead_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlignment, capacity_)));
        if (!ahead_) throw std::bad_alloc();
    }
    aheadOffset_ = offset;
    std::uint8_t* into = ahead_.get();
    const std::size_t size = SizeAt(offset);
    reading_ = std::async(std::launch::async, [this, into, offset, size] { return Read(into, offset, size); });
}

bool staging_chunks::TakeAhead(std::uint64_t offset) {
    if (!reading_.valid()) return false;
    // A read that failed is tried again in place, which says why.
    const bool read = reading_.get();
    return read && aheadOffset_ == offset;
}

bool staging_chunks::ChunkAt(std::uint64_t offset, file_chunk& chunk) {
    const bool ahead = TakeAhead(offset);
    if (Stopped()) {
        failure_ = "the upload was stopped";
        return false;
    }
    const std::size_t size = SizeAt(offset);
    if (ahead) {
        std::swap(buffer_, ahead_);
    } else if (!Read(buffer_.get(), offset, size)) {
        return false;
    }
    chunk.data = buffer_.get();
    chunk.size = size;
    chunk.offset = offset;
    chunk.last = offset + size >= total_;
    if (!chunk.last && OverlapFits(chunkSize_)) ReadAhead(offset + size);
    return true;
}

}  // namespace http
}  // namespace OxelLib
