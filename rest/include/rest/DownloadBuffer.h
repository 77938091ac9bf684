#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

namespace OxelLib {
namespace http {

// The bytes of one download between the network and the host's reads: the
// only object two threads share. The network side writes asynchronously and
// its write completes only once every byte is in, so a host that reads
// slower than the network holds the body copy back instead of letting the
// buffer grow. The host side reads synchronously. The ring is made at the
// first write, no larger than an announced body needs: a small file's
// download (many at once with several transfers) holds kilobytes, not the
// whole capacity.
class download_buffer {
public:
    static constexpr std::size_t kDefaultCapacity = 4u << 20;
    // The ring of a body announced smaller, so that a few bytes more than
    // announced still go in at once (their end fails the read).
    static constexpr std::size_t kSmallestRing = 64u << 10;

    enum class read_end { more, end_of_data, failed };

    explicit download_buffer(std::size_t capacity = kDefaultCapacity);
    download_buffer(const download_buffer&) = delete;
    download_buffer& operator=(const download_buffer&) = delete;

    // Network side. `data` stays valid until the task completes.
    pplx::task<std::size_t> Write(const std::uint8_t* data, std::size_t count);
    // The body must hold exactly `size` bytes: an end after any other
    // count fails the read instead of ending it.
    void ExpectSize(std::uint64_t size);
    // No more bytes will come.
    void Finish();
    // The body broke off: a waiting or later read fails once the bytes
    // before the break are taken.
    void Fail(const std::string& reason);

    // Host side. Waits until `size` bytes are taken or the data ends; sets
    // `size` to the bytes taken.
    read_end Read(std::uint8_t* out, std::size_t& size);
    // The reader is gone: waiting and later writes fail, so the body copy
    // stops instead of fetching the rest of the file for nobody.
    void Abandon();

    std::string FailureReason() const;

private:
    struct parked_write {
        const std::uint8_t* data;
        std::size_t left;
        std::size_t total;
        pplx::task_completion_event<std::size_t> done;
    };
    using completions = std::vector<std::pair<pplx::task_completion_event<std::size_t>, std::size_t>>;

    // The ring's size: the one it was made with, or the one it will get.
    std::size_t RingSizeLocked() const;
    bool FullLocked() const { return !ring_.empty() && stored_ == ring_.size(); }
    std::size_t PushLocked(const std::uint8_t* data, std::size_t count);
    std::size_t PopLocked(std::uint8_t* out, std::size_t count);
    void FeedParkedLocked(completions& finished);
    void FailParkedLocked(std::vector<pplx::task_completion_event<std::size_t>>& failed);
    static void Complete(const completions& finished);
    static void FailAll(const std::vector<pplx::task_completion_event<std::size_t>>& failed);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t capacity_;
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t stored_ = 0;
    // Bytes the waiting reader needs before it can go on (0: nobody waits).
    // The writer wakes it only then: waking it for every network read costs
    // a thread hand-off per few KiB.
    std::size_t readerNeeds_ = 0;
    // The waiting reader's own memory, which a write finding the ring empty
    // fills straight away: one copy of those bytes instead of two (into the
    // ring, out of it). `readerFilled_` of `readerRoom_` bytes are in.
    std::uint8_t* readerOut_ = nullptr;
    std::size_t readerRoom_ = 0;
    std::size_t readerFilled_ = 0;
    std::deque<parked_write> parked_;
    // Bytes the network side handed in, and the count the body announced.
    std::uint64_t received_ = 0;
    std::uint64_t expected_ = 0;
    bool sizeKnown_ = false;
    bool finished_ = false;
    bool failed_ = false;
    bool abandoned_ = false;
    std::string reason_;
};

}  // namespace http
}  // namespace OxelLib
