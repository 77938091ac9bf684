#include "rest/StagingChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "OxelLib/System.h"

namespace OxelLib {
namespace http {

void WroteToStagingFile(int descriptor, std::uint64_t end, std::size_t written) {
    const std::uint64_t step = kStagingWriteBehind;
    const std::uint64_t before = (end - std::min<std::uint64_t>(written, end)) / step * step;
    const std::uint64_t now = end / step * step;
    if (now == before) return;
    // Advice only: a call that fails leaves the pages where they are.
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
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    buffer_.reset();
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

bool staging_chunks::Read(std::uint64_t offset, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A direct read asks for whole blocks; at the end of the file it
        // gets what there is.
        const std::size_t asked = direct_ ? RoundedUp(size - done) : size - done;
        const ssize_t got = ::pread(descriptor_, buffer_.get() + done, asked, static_cast<off_t>(offset + done));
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

bool staging_chunks::ChunkAt(std::uint64_t offset, file_chunk& chunk) {
    if (Stopped()) {
        failure_ = "the upload was stopped";
        return false;
    }
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(total_ - std::min(offset, total_), chunkSize_));
    if (!Read(offset, size)) return false;
    chunk.data = buffer_.get();
    chunk.size = size;
    chunk.offset = offset;
    chunk.last = offset + size >= total_;
    return true;
}

}  // namespace http
}  // namespace OxelLib
