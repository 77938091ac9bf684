#pragma once
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "rest/Chunks.h"
#include "rest/Pause.h"

namespace OxelLib {
namespace http {

// The chunks of a closed staging file, read into one buffer that every
// chunk reuses. Where two chunks fit the overlap's budget (OverlapFits),
// the chunk after the one handed out is read into a second buffer on a
// thread of its own while the caller sends: the service does not wait for
// the disk between chunks. A chunk asked for at another place (a session
// started again) is read there and then. Once `stop` is raised no chunk is
// handed out: the upload loops end before their next chunk. The file is
// read past the page cache where its file system and the chunk's place
// allow (O_DIRECT): each byte is read once, and pages taken for it would
// cost more than the read.
class staging_chunks {
public:
    staging_chunks(const std::string& path, std::size_t chunkSize, const stop_flag* stop = nullptr);
    ~staging_chunks();
    staging_chunks(const staging_chunks&) = delete;
    staging_chunks& operator=(const staging_chunks&) = delete;

    // False when the file cannot be opened; `Failure` says why.
    bool Open();
    std::uint64_t Total() const { return total_; }
    // The chunk that starts at `offset` (below Total, or 0 for an empty
    // file); false when the file cannot be read or the host asked to stop
    // (Stopped).
    bool ChunkAt(std::uint64_t offset, file_chunk& chunk);
    bool Stopped() const { return stop_ != nullptr && stop_->Raised(); }
    const std::string& Failure() const { return failure_; }
    // Waits for a read ahead, closes the file and gives the buffers back;
    // chunks handed out before are gone with them.
    void Close();

private:
    struct buffer_release {
        void operator()(std::uint8_t* bytes) const;
    };
    using buffer = std::unique_ptr<std::uint8_t, buffer_release>;

    std::size_t SizeAt(std::uint64_t offset) const;
    // Reads `size` bytes at `offset` into `into`.
    bool Read(std::uint8_t* into, std::uint64_t offset, std::size_t size);
    // Starts reading the chunk at `offset` into `ahead_`.
    void ReadAhead(std::uint64_t offset);
    // Whether the read ahead, if any, holds the chunk at `offset`; waits
    // for it.
    bool TakeAhead(std::uint64_t offset);
    // Goes on through the page cache (a place or a file system that direct
    // reads do not serve); false when the file cannot be opened again.
    bool ReadBuffered();

    std::string path_;
    std::size_t chunkSize_;
    const stop_flag* stop_;
    int descriptor_ = -1;
    bool direct_ = false;
    std::uint64_t total_ = 0;
    // Aligned as direct reads need; `capacity_` bytes each.
    buffer buffer_;
    buffer ahead_;
    std::size_t capacity_ = 0;
    // The read into `ahead_` and the chunk's place.
    std::future<bool> reading_;
    std::uint64_t aheadOffset_ = 0;
    std::string failure_;
};

}  // namespace http
}  // namespace OxelLib
