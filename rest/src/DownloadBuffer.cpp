#include "rest/DownloadBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace OxelLib {
namespace http {
namespace {

std::exception_ptr ReaderGone() {
    return std::make_exception_ptr(std::runtime_error("the download is no longer read"));
}

}  // namespace

download_buffer::download_buffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t download_buffer::RingSizeLocked() const {
    if (!ring_.empty()) return ring_.size();
    if (!sizeKnown_ || expected_ >= capacity_) return capacity_;
    return std::min(capacity_, std::max<std::size_t>(static_cast<std::size_t>(expected_), kSmallestRing));
}

std::size_t download_buffer::PushLocked(const std::uint8_t* data, std::size_t count) {
    const std::size_t room = std::min(count, ring_.size() - stored_);
    std::size_t tail = (head_ + stored_) % ring_.size();
    std::size_t copied = 0;
    while (copied < room) {
        const std::size_t piece = std::min(room - copied, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, data + copied, piece);
        copied += piece;
        tail = (tail + piece) % ring_.size();
    }
    stored_ += room;
    return room;
}

std::size_t download_buffer::PopLocked(std::uint8_t* out, std::size_t count) {
    const std::size_t take = std::min(count, stored_);
    std::size_t copied = 0;
    while (copied < take) {
        const std::size_t piece = std::min(take - copied, ring_.size() - head_);
        std::memcpy(out + copied, ring_.data() + head_, piece);
        copied += piece;
        head_ = (head_ + piece) % ring_.size();
    }
    stored_ -= take;
    return take;
}

void download_buffer::FeedParkedLocked(completions& finished) {
    while (!parked_.empty() && stored_ < ring_.size()) {
        parked_write& write = parked_.front();
        const std::size_t pushed = PushLocked(write.data + (write.total - write.left), write.left);
        write.left -= pushed;
        if (write.left > 0) break;
        finished.emplace_back(write.done, write.total);
        parked_.pop_front();
    }
}

void download_buffer::FailParkedLocked(std::vector<pplx::task_completion_event<std::size_t>>& failed) {
    for (auto& write : parked_) failed.push_back(write.done);
    parked_.clear();
}

// Completions run continuations of the SDK; never under our lock.
void download_buffer::Complete(const completions& finished) {
    for (const auto& entry : finished) entry.first.set(entry.second);
}

void download_buffer::FailAll(const std::vector<pplx::task_completion_event<std::size_t>>& failed) {
    for (const auto& done : failed) done.set_exception(ReaderGone());
}

pplx::task<std::size_t> download_buffer::Write(const std::uint8_t* data, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (abandoned_ || finished_ || failed_) return pplx::task_from_exception<std::size_t>(ReaderGone());
    if (count == 0) return pplx::task_from_result<std::size_t>(0);
    if (ring_.empty()) ring_.resize(RingSizeLocked());
    received_ += count;
    std::size_t pushed = 0;
    if (parked_.empty()) {
        // Bytes in the ring come before these: only an empty ring lets them
        // pass it.
        if (stored_ == 0 && readerOut_ != nullptr) {
            pushed = std::min(count, readerRoom_ - readerFilled_);
            std::memcpy(readerOut_ + readerFilled_, data, pushed);
            readerFilled_ += pushed;
        }
        pushed += PushLocked(data + pushed, count - pushed);
    }
    // A reader that began waiting before the ring was made may need more
    // than it holds: a full ring wakes it too.
    if (pushed > 0 && readerNeeds_ != 0 && (readerFilled_ + stored_ >= readerNeeds_ || FullLocked()))
        changed_.notify_all();
    if (pushed == count) return pplx::task_from_result(count);
    pplx::task_completion_event<std::size_t> done;
    parked_.push_back(parked_write{data, count - pushed, count, done});
    return pplx::create_task(done);
}

void download_buffer::ExpectSize(std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ = size;
    sizeKnown_ = true;
}

void download_buffer::Finish() {
    std::string shortfall;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sizeKnown_ || received_ == expected_) {
            finished_ = true;
            changed_.notify_all();
            return;
        }
        shortfall = "the body ended after " + std::to_string(received_) + " of " + std::to_string(expected_) +
                    " bytes";
    }
    // A body cut short must not pass for the whole file.
    Fail(shortfall);
}

void download_buffer::Fail(const std::string& reason) {
    std::vector<pplx::task_completion_event<std::size_t>> failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) reason_ = reason;
        failed_ = true;
        FailParkedLocked(failed);
        changed_.notify_all();
    }
    FailAll(failed);
}

void download_buffer::Abandon() {
    std::vector<pplx::task_completion_event<std::size_t>> failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        FailParkedLocked(failed);
        changed_.notify_all();
    }
    FailAll(failed);
}

download_buffer::read_end download_buffer::Read(std::uint8_t* out, std::size_t& size) {
    const std::size_t wanted = size;
    std::size_t taken = 0;
    read_end end = read_end::more;
    std::unique_lock<std::mutex> lock(mutex_);
    while (taken < wanted) {
        // A full ring also satisfies: the writer then waits for room.
        readerNeeds_ = std::min(wanted - taken, RingSizeLocked());
        if (stored_ < readerNeeds_) {
            readerOut_ = out + taken;
            readerRoom_ = wanted - taken;
            readerFilled_ = 0;
        }
        changed_.wait(lock, [this] {
            return readerFilled_ + stored_ >= readerNeeds_ || FullLocked() || finished_ || failed_ || abandoned_;
        });
        readerNeeds_ = 0;
        // What came straight in precedes anything in the ring.
        taken += readerFilled_;
        readerOut_ = nullptr;
        readerRoom_ = 0;
        readerFilled_ = 0;
        taken += PopLocked(out + taken, wanted - taken);
        completions finished;
        FeedParkedLocked(finished);
        if (!finished.empty()) {
            lock.unlock();
            Complete(finished);
            lock.lock();
        }
        if (stored_ > 0 || !parked_.empty()) continue;
        if (failed_ || abandoned_) {
            end = read_end::failed;
            break;
        }
        if (finished_) {
            if (taken == 0) end = read_end::end_of_data;
            break;
        }
    }
    size = taken;
    return end;
}

std::string download_buffer::FailureReason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

}  // namespace http
}  // namespace OxelLib
