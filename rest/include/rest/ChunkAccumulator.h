#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <vector>

#include "rest/Chunks.h"

namespace OxelLib {
namespace http {

// Gathers the host's writes into chunks of one size. A full chunk is handed
// on once a further byte shows that it is not the last, so the last chunk
// always goes at the close, knowing the file's size: short, or full when the
// size is a multiple of the chunk size, and empty only for an empty file.
//
// Where two chunks fit the overlap's budget (OverlapFits), a full chunk is
// sent on a thread of its own while the host's next writes fill a second
// buffer: the service is not kept waiting while the host reads its next
// bytes. One chunk is in flight at most; the next full one waits for it,
// and the last one goes on the caller's thread after it. A chunk in flight
// holds its bytes until it is answered (a resend needs them). A send that
// failed (or threw) in the background fails the next Append, Finish or
// Wait; nothing is sent after it. Larger chunks go on the caller's thread,
// one buffer for all.
class chunk_accumulator {
public:
    // Sends one chunk; true when the service took all of it.
    using sender = std::function<bool(const file_chunk& chunk)>;

    explicit chunk_accumulator(std::size_t chunkSize);
    // Waits for a chunk in flight: its sender may use what the caller owns.
    ~chunk_accumulator();
    chunk_accumulator(const chunk_accumulator&) = delete;
    chunk_accumulator& operator=(const chunk_accumulator&) = delete;

    // Whether a full chunk may still go, asked on the caller's thread as it
    // is handed on; false ends the file there (the caller says why).
    using gate = std::function<bool()>;

    // Takes all `size` bytes, handing full chunks to the background on the
    // way (`send` is copied for that); false when a send failed, this one's
    // or one before it, or `mayGo` held a chunk back. Rethrows what a
    // background send threw.
    bool Append(const std::uint8_t* data, std::size_t size, const sender& send, const gate& mayGo);
    // Waits for a chunk in flight, then sends what is held as the last
    // chunk.
    bool Finish(const sender& send);
    // Waits for a chunk in flight; false when a send failed. What it threw
    // is kept for the next Append, Finish or Wait.
    bool Settle();
    // Settle, rethrowing what a background send threw.
    bool Wait();
    // Bytes handed on so far (taken by the service or in flight): the offset
    // of the held chunk.
    std::uint64_t Sent() const { return sent_; }
    // Waits for a chunk in flight, then gives the buffers' memory back
    // (after a failure nothing more is sent).
    void Release();

private:
    // Hands the full held chunk on (in the background where it overlaps);
    // false when it cannot go or, sent in place, failed.
    bool HandOnFull(const sender& send, const gate& mayGo);
    // The chunk in flight, when it has ended: whether it went.
    bool Collect(bool wait);
    // False, or what the background threw.
    bool Failed();

    std::size_t chunkSize_;
    std::vector<std::uint8_t> held_;
    // The bytes of the chunk in flight.
    std::vector<std::uint8_t> sending_;
    std::future<bool> inFlight_;
    bool failed_ = false;
    std::exception_ptr thrown_;
    std::uint64_t sent_ = 0;
};

}  // namespace http
}  // namespace OxelLib
