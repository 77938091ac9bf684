#include "rest/transport/OnceOnlyBody.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include <cpprest/astreambuf.h>

#include "rest/transport/InlineContinuations.h"

namespace OxelLib {
namespace http {
class body_progress {
public:
    explicit body_progress(std::uint64_t length) : length_(length) {}

    void Read(std::size_t count) {
        if (read_.fetch_add(count) + count >= length_) sent_.store(true);
    }
    void End() { sent_.store(true); }
    // A rewind is asked for only to send the body again, once it is out.
    void RewindAsked() {
        if (Sent()) replayRefused_.store(true);
    }
    bool Sent() const { return sent_.load() || length_ == 0; }
    bool ReplayRefused() const { return replayRefused_.load(); }

private:
    const std::uint64_t length_;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> sent_{false};
    std::atomic<bool> replayRefused_{false};
};

namespace {

using byte_buffer = concurrency::streams::streambuf<std::uint8_t>;

// Reads from the buffer it wraps and refuses every seek: the SDK asks
// can_seek() before it rewinds a body to send it again.
class once_only_buffer final : public concurrency::streams::details::streambuf_state_manager<std::uint8_t> {
public:
    // An invalid `inner` is an empty body.
    once_only_buffer(byte_buffer inner, std::shared_ptr<body_progress> progress)
        : streambuf_state_manager<std::uint8_t>(std::ios_base::in),
          inner_(std::move(inner)),
          progress_(std::move(progress)) {}

    ~once_only_buffer() override { _close_read(); }

    const byte_buffer& Inner() const { return inner_; }

    bool can_seek() const override {
        progress_->RewindAsked();
        return false;
    }
    bool has_size() const override { return false; }
    size_t buffer_size(std::ios_base::openmode) const override { return 0; }
    void set_buffer_size(size_t, std::ios_base::openmode) override {}
    size_t in_avail() const override { return inner_ ? inner_.in_avail() : 0; }
    pos_type getpos(std::ios_base::openmode) const override { return static_cast<pos_type>(traits::eof()); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return static_cast<pos_type>(traits::eof()); }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return static_cast<pos_type>(traits::eof());
    }
    bool acquire(std::uint8_t*& ptr, size_t& count) override {
        ptr = nullptr;
        count = 0;
        return false;
    }
    void release(std::uint8_t*, size_t) override {}

protected:
    pplx::task<int_type> _putc(std::uint8_t) override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<size_t> _putn(const std::uint8_t*, size_t) override { return pplx::task_from_result<size_t>(0); }
    pplx::task<int_type> _bumpc() override {
        if (!inner_) return pplx::task_from_result<int_type>(Counted(traits::eof()));
        pplx::task<int_type> reading = inner_.bumpc();
        if (reading.is_done()) return pplx::task_from_result<int_type>(Counted(reading.get()));
        auto progress = progress_;
        return reading.then([progress](int_type c) {
            if (c == traits::eof()) {
                progress->End();
            } else {
                progress->Read(1);
            }
            return c;
        });
    }
    int_type _sbumpc() override { return Counted(inner_ ? inner_.sbumpc() : traits::eof()); }
    pplx::task<int_type> _getc() override {
        return inner_ ? inner_.getc() : pplx::task_from_result<int_type>(traits::eof());
    }
    int_type _sgetc() override { return inner_ ? inner_.sgetc() : traits::eof(); }
    pplx::task<int_type> _nextc() override {
        return inner_ ? inner_.nextc() : pplx::task_from_result<int_type>(traits::eof());
    }
    pplx::task<int_type> _ungetc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<size_t> _getn(std::uint8_t* ptr, size_t count) override {
        if (!inner_) return pplx::task_from_result<size_t>(Counted(std::size_t{0}, count), InlineContinuations());
        pplx::task<size_t> reading = inner_.getn(ptr, count);
        // The bodies we send are in memory and read at once: the SDK's next
        // step (the socket write of the piece) follows on the same thread.
        if (reading.is_done()) {
            return pplx::task_from_result<size_t>(Counted(reading.get(), count), InlineContinuations());
        }
        auto progress = progress_;
        return reading.then([progress, count](size_t got) {
            if (got > 0) progress->Read(got);
            if (got < count) progress->End();
            return got;
        });
    }
    size_t _scopy(std::uint8_t*, size_t) override { return 0; }
    pplx::task<bool> _sync() override { return pplx::task_from_result(true); }
    std::uint8_t* _alloc(size_t) override { return nullptr; }
    void _commit(size_t) override {}

private:
    int_type Counted(int_type c) {
        if (c == traits::eof()) {
            progress_->End();
        } else {
            progress_->Read(1);
        }
        return c;
    }
    size_t Counted(size_t got, size_t asked) {
        if (got > 0) progress_->Read(got);
        if (got < asked) progress_->End();
        return got;
    }

    byte_buffer inner_;
    std::shared_ptr<body_progress> progress_;
};

// Our handles to a request are the caller's; the SDK's copies live in its
// request context, on its own threads.
long Holders(const web::http::http_request& request) { return request._get_impl().use_count(); }

}  // namespace

std::shared_ptr<const body_progress> MakeBodyOnceOnly(web::http::http_request& request) {
    auto& impl = *request._get_impl();
    const concurrency::streams::istream current = impl.instream();
    // Without a length (and a body) the SDK would send no body at all; with
    // a body and no length it would send it in pieces.
    if (!current && !request.headers().has(web::http::header_names::content_length)) {
        request.headers().set_content_length(0);
    }
    const std::uint64_t length = request.headers().has(web::http::header_names::content_length)
                                     ? request.headers().content_length()
                                     : std::numeric_limits<std::uint64_t>::max();
    byte_buffer inner = current ? current.streambuf() : byte_buffer();
    // A request sent again by its caller keeps one wrapper around its body.
    if (const auto wrapped = inner ? std::dynamic_pointer_cast<once_only_buffer>(inner.get_base()) : nullptr) {
        inner = wrapped->Inner();
    }
    auto progress = std::make_shared<body_progress>(length);
    impl.set_instream(
        concurrency::streams::istream(byte_buffer(std::make_shared<once_only_buffer>(std::move(inner), progress))));
    return progress;
}

send_progress ProgressOf(const body_progress& progress) {
    send_progress seen;
    seen.bodySent = progress.Sent();
    seen.replayRefused = progress.ReplayRefused();
    return seen;
}

sent_once SendOnce(web::http::client::http_client& client, web::http::http_request& request) {
    const auto progress = MakeBodyOnceOnly(request);
    sent_once outcome;
    try {
        outcome.answer = client.request(request).get();
    } catch (...) {
        // Classified once, here, where it is caught.
        outcome.failure = ClassifyFailure(std::current_exception(), ProgressOf(*progress));
    }
    return outcome;
}

bool AnswerGoesToOwnStream(const web::http::http_request& request) {
    return request._get_impl()->_response_stream().is_valid();
}

long RequestHolders(const web::http::http_request& request) { return Holders(request); }

// Bounded: the loop ends at the deadline, 50 ms after it starts, whatever
// the count does, and each turn only yields the processor; a count that
// never drops (a hold we did not foresee) costs those 50 ms and nothing else.
// It is short because the awaited release is the SDK thread's next step: it
// lets go of its request context as soon as the handler that completed the
// request returns (in microseconds on an idle machine, a few milliseconds
// on a loaded one). Nothing is lost when it runs out: the next request
// opens a connection of its own.
void AwaitRequestRelease(const web::http::http_request& request, long holders) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (Holders(request) > holders && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

}  // namespace http
}  // namespace OxelLib
