#include "rest/ChunkAccumulator.h"

#include <algorithm>

namespace OxelLib {
namespace http {

chunk_accumulator::chunk_accumulator(std::size_t chunkSize) : chunkSize_(std::max<std::size_t>(chunkSize, 1)) {}

bool chunk_accumulator::Append(const std::uint8_t* data, std::size_t size, const sender& send) {
    std::size_t taken = 0;
    while (taken < size) {
        if (held_.size() == chunkSize_ && !SendHeld(false, send)) return false;
        if (held_.capacity() < chunkSize_) held_.reserve(chunkSize_);
        const std::size_t piece = std::min(size - taken, chunkSize_ - held_.size());
        held_.insert(held_.end(), data + taken, data + taken + piece);
        taken += piece;
    }
    return true;
}

bool chunk_accumulator::Finish(const sender& send) { return SendHeld(true, send); }

bool chunk_accumulator::SendHeld(bool last, const sender& send) {
    file_chunk chunk;
    chunk.data = held_.data();
    chunk.size = held_.size();
    chunk.offset = sent_;
    chunk.last = last;
    if (!send(chunk)) return false;
    sent_ += held_.size();
    held_.clear();
    return true;
}

void chunk_accumulator::Release() {
    held_.clear();
    held_.shrink_to_fit();
}

}  // namespace http
}  // namespace OxelLib
