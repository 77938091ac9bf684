#include "rest/ChunkAccumulator.h"

#include "rest/ChunkOverlap.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace OxelLib {
namespace http {

chunk_accumulator::chunk_accumulator(std::size_t chunkSize) : chunkSize_(std::max<std::size_t>(chunkSize, 1)) {}

chunk_accumulator::~chunk_accumulator() { Settle(); }

bool chunk_accumulator::Collect(bool wait) {
    if (!inFlight_.valid()) return !failed_;
    if (!wait && inFlight_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return !failed_;
    try {
        if (!inFlight_.get()) failed_ = true;
    } catch (...) {
        failed_ = true;
        thrown_ = std::current_exception();
    }
    return !failed_;
}

bool chunk_accumulator::Failed() {
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return false;
}

bool chunk_accumulator::Settle() { return Collect(true); }

bool chunk_accumulator::Wait() { return Collect(true) || Failed(); }

bool chunk_accumulator::Append(const std::uint8_t* data, std::size_t size, const sender& send, const gate& mayGo) {
    // A failure that has come in since the last write fails this one.
    if (!Collect(false)) return Failed();
    std::size_t taken = 0;
    while (taken < size) {
        if (held_.size() == chunkSize_ && !HandOnFull(send, mayGo)) return false;
        if (held_.capacity() < chunkSize_) held_.reserve(chunkSize_);
        const std::size_t piece = std::min(size - taken, chunkSize_ - held_.size());
        held_.insert(held_.end(), data + taken, data + taken + piece);
        taken += piece;
    }
    return true;
}

bool chunk_accumulator::HandOnFull(const sender& send, const gate& mayGo) {
    if (!Wait()) return false;
    if (!mayGo()) {
        failed_ = true;
        return false;
    }
    const bool overlap = OverlapFits(chunkSize_);
    // With the overlap the full chunk moves to the buffer in flight and the
    // host's next bytes go to the other one; without it, the one buffer is
    // sent before the host's next bytes are taken.
    if (overlap) std::swap(held_, sending_);
    std::vector<std::uint8_t>& full = overlap ? sending_ : held_;
    file_chunk chunk;
    chunk.data = full.data();
    chunk.size = full.size();
    chunk.offset = sent_;
    chunk.last = false;
    sent_ += chunk.size;
    if (overlap) {
        held_.clear();
        inFlight_ = std::async(std::launch::async, [send, chunk] { return send(chunk); });
        return true;
    }
    if (!send(chunk)) {
        failed_ = true;
        return false;
    }
    held_.clear();
    return true;
}

bool chunk_accumulator::Finish(const sender& send) {
    if (!Wait()) return false;
    file_chunk chunk;
    chunk.data = held_.data();
    chunk.size = held_.size();
    chunk.offset = sent_;
    chunk.last = true;
    if (!send(chunk)) return false;
    sent_ += held_.size();
    held_.clear();
    return true;
}

void chunk_accumulator::Release() {
    Settle();
    thrown_ = nullptr;
    held_.clear();
    held_.shrink_to_fit();
    sending_.clear();
    sending_.shrink_to_fit();
}

}  // namespace http
}  // namespace OxelLib
