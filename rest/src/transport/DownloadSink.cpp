#include "rest/transport/DownloadSink.h"

#include <algorithm>

#include "rest/transport/InlineContinuations.h"

namespace OxelLib {
namespace http {

download_sink::download_sink(std::shared_ptr<download_buffer> target)
    : streambuf_state_manager<std::uint8_t>(std::ios_base::out), target_(std::move(target)) {}

concurrency::streams::ostream download_sink::OpenStream(const std::shared_ptr<download_sink>& sink) {
    return concurrency::streams::ostream(concurrency::streams::streambuf<std::uint8_t>(sink));
}

pplx::task<download_sink::int_type> download_sink::_putc(std::uint8_t ch) {
    auto byte = std::make_shared<std::uint8_t>(ch);
    return _putn(byte.get(), 1).then([byte](std::size_t) { return static_cast<int_type>(*byte); });
}

pplx::task<std::size_t> download_sink::_putn(const std::uint8_t* ptr, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (verdict_) {
        case verdict::keep:
            lock.unlock();
            // A write that found room is done: the SDK's next socket read
            // follows on this thread.
            return WithInlineContinuations(target_->Write(ptr, count));
        case verdict::discard:
            return pplx::task_from_result(count, InlineContinuations());
        case verdict::collect:
            CollectLocked(ptr, count);
            return pplx::task_from_result(count, InlineContinuations());
        case verdict::pending:
            break;
    }
    // The SDK waits for each write before the next, so one is held at most.
    held_ = std::make_unique<held_write>();
    held_->data = ptr;
    held_->count = count;
    return pplx::create_task(held_->done);
}

void download_sink::Keep() { Decide(verdict::keep); }
void download_sink::Discard() { Decide(verdict::discard); }
void download_sink::Collect() { Decide(verdict::collect); }

std::string download_sink::Collected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return collected_;
}

void download_sink::CollectLocked(const std::uint8_t* data, std::size_t count) {
    if (collected_.size() >= kCollectLimit) return;
    const std::size_t take = std::min(count, kCollectLimit - collected_.size());
    collected_.append(reinterpret_cast<const char*>(data), take);
}

void download_sink::Decide(verdict decision) {
    std::unique_ptr<held_write> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (verdict_ != verdict::pending) return;
        verdict_ = decision;
        held = std::move(held_);
        if (held && decision == verdict::collect) CollectLocked(held->data, held->count);
    }
    if (!held) return;
    if (decision != verdict::keep) {
        held->done.set(held->count);
        return;
    }
    auto done = held->done;
    target_->Write(held->data, held->count).then([done](pplx::task<std::size_t> written) {
        try {
            done.set(written.get());
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
}

}  // namespace http
}  // namespace OxelLib
