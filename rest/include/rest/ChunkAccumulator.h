#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "rest/Chunks.h"

namespace OxelLib {
namespace http {

// Gathers the host's writes into chunks of one size, in one buffer that
// every chunk reuses. A full chunk is handed on once a further byte shows
// that it is not the last one, so the last chunk always goes at the close,
// knowing the file's size: short, or full when the size is a multiple of
// the chunk size, and empty only for an empty file.
class chunk_accumulator {
public:
    // Sends one chunk; true when the service took all of it.
    using sender = std::function<bool(const file_chunk& chunk)>;

    explicit chunk_accumulator(std::size_t chunkSize);

    // Takes all `size` bytes, sending full chunks on the way; false when a
    // send failed.
    bool Append(const std::uint8_t* data, std::size_t size, const sender& send);
    // Sends what is held as the last chunk.
    bool Finish(const sender& send);
    // Bytes already taken by the service: the offset of the held chunk.
    std::uint64_t Sent() const { return sent_; }
    // Gives the buffer's memory back (after a failure nothing more is sent).
    void Release();

private:
    bool SendHeld(bool last, const sender& send);

    std::size_t chunkSize_;
    std::vector<std::uint8_t> held_;
    std::uint64_t sent_ = 0;
};

}  // namespace http
}  // namespace OxelLib
