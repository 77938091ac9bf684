#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <cpprest/astreambuf.h>
#include <cpprest/streams.h>

#include "rest/DownloadBuffer.h"

namespace OxelLib {
namespace http {

// The response stream of one trial of a download. The SDK starts copying
// the body as soon as the headers are in, before anyone has judged the
// status, so the sink holds the first bytes back until it is told whether
// this answer is the file (Keep: bytes go to the download buffer) or not
// (Discard: bytes are dropped, e.g. the body of a 503 that is retried;
// Collect: the first bytes are kept here, for the service's words on a
// refusal, and never reach the file).
class download_sink final : public concurrency::streams::details::streambuf_state_manager<std::uint8_t> {
public:
    explicit download_sink(std::shared_ptr<download_buffer> target);

    void Keep();
    void Discard();
    void Collect();
    // What Collect kept: at most kCollectLimit bytes of the body.
    std::string Collected();
    static constexpr std::size_t kCollectLimit = 64 << 10;

    // The write end for http_request::set_response_stream.
    static concurrency::streams::ostream OpenStream(const std::shared_ptr<download_sink>& sink);

    bool can_seek() const override { return false; }
    bool has_size() const override { return false; }
    std::size_t buffer_size(std::ios_base::openmode) const override { return 0; }
    void set_buffer_size(std::size_t, std::ios_base::openmode) override {}
    std::size_t in_avail() const override { return 0; }
    pos_type getpos(std::ios_base::openmode) const override { return static_cast<pos_type>(traits::eof()); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return static_cast<pos_type>(traits::eof()); }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return static_cast<pos_type>(traits::eof());
    }
    bool acquire(std::uint8_t*&, std::size_t&) override { return false; }
    void release(std::uint8_t*, std::size_t) override {}

protected:
    pplx::task<int_type> _putc(std::uint8_t ch) override;
    pplx::task<std::size_t> _putn(const std::uint8_t* ptr, std::size_t count) override;
    pplx::task<int_type> _bumpc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    int_type _sbumpc() override { return traits::eof(); }
    pplx::task<int_type> _getc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    int_type _sgetc() override { return traits::eof(); }
    pplx::task<int_type> _nextc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<int_type> _ungetc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<std::size_t> _getn(std::uint8_t*, std::size_t) override { return pplx::task_from_result<std::size_t>(0); }
    std::size_t _scopy(std::uint8_t*, std::size_t) override { return 0; }
    pplx::task<bool> _sync() override { return pplx::task_from_result(true); }
    std::uint8_t* _alloc(std::size_t) override { return nullptr; }
    void _commit(std::size_t) override {}

private:
    enum class verdict { pending, keep, discard, collect };
    struct held_write {
        const std::uint8_t* data = nullptr;
        std::size_t count = 0;
        pplx::task_completion_event<std::size_t> done;
    };

    void Decide(verdict decision);

    std::shared_ptr<download_buffer> target_;
    std::mutex mutex_;
    verdict verdict_ = verdict::pending;
    std::unique_ptr<held_write> held_;
    std::string collected_;

    void CollectLocked(const std::uint8_t* data, std::size_t count);
};

}  // namespace http
}  // namespace OxelLib
