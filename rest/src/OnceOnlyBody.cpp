#include "rest/OnceOnlyBody.h"

#include <cstdint>
#include <memory>

#include <cpprest/astreambuf.h>

namespace OxelLib {
namespace http {
namespace {

using byte_buffer = concurrency::streams::streambuf<std::uint8_t>;

// Reads from the buffer it wraps and refuses every seek: the SDK asks
// can_seek() before it rewinds a body to send it again.
class once_only_buffer final : public concurrency::streams::details::streambuf_state_manager<std::uint8_t> {
public:
    // An invalid `inner` is an empty body.
    explicit once_only_buffer(byte_buffer inner)
        : streambuf_state_manager<std::uint8_t>(std::ios_base::in), inner_(std::move(inner)) {}

    ~once_only_buffer() override { _close_read(); }

    const byte_buffer& Inner() const { return inner_; }

    bool can_seek() const override { return false; }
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
        return inner_ ? inner_.bumpc() : pplx::task_from_result<int_type>(traits::eof());
    }
    int_type _sbumpc() override { return inner_ ? inner_.sbumpc() : traits::eof(); }
    pplx::task<int_type> _getc() override {
        return inner_ ? inner_.getc() : pplx::task_from_result<int_type>(traits::eof());
    }
    int_type _sgetc() override { return inner_ ? inner_.sgetc() : traits::eof(); }
    pplx::task<int_type> _nextc() override {
        return inner_ ? inner_.nextc() : pplx::task_from_result<int_type>(traits::eof());
    }
    pplx::task<int_type> _ungetc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<size_t> _getn(std::uint8_t* ptr, size_t count) override {
        return inner_ ? inner_.getn(ptr, count) : pplx::task_from_result<size_t>(0);
    }
    size_t _scopy(std::uint8_t*, size_t) override { return 0; }
    pplx::task<bool> _sync() override { return pplx::task_from_result(true); }
    std::uint8_t* _alloc(size_t) override { return nullptr; }
    void _commit(size_t) override {}

private:
    byte_buffer inner_;
};

// The SDK's words when it would have sent a once-only body a second time.
bool IsRefusedReplay(const std::string& what) {
    static const std::string kMarker = "cannot rewind input stream";
    return what.compare(0, kMarker.size(), kMarker) == 0;
}

const char* const kLostOnKeptAlive =
    "Failed to read HTTP status line: the kept-alive connection closed; the request is not sent again";

}  // namespace

void MakeBodyOnceOnly(web::http::http_request& request) {
    auto& impl = *request._get_impl();
    const concurrency::streams::istream current = impl.instream();
    // Without a length (and a body) the SDK would send no body at all; with
    // a body and no length it would send it in pieces.
    if (!current && !request.headers().has(web::http::header_names::content_length)) {
        request.headers().set_content_length(0);
    }
    byte_buffer inner = current ? current.streambuf() : byte_buffer();
    // A request sent again by its caller keeps one wrapper around its body.
    if (const auto wrapped = inner ? std::dynamic_pointer_cast<once_only_buffer>(inner.get_base()) : nullptr) {
        inner = wrapped->Inner();
    }
    impl.set_instream(concurrency::streams::istream(byte_buffer(std::make_shared<once_only_buffer>(std::move(inner)))));
}

web::http::http_response SendOnce(web::http::client::http_client& client, web::http::http_request& request) {
    MakeBodyOnceOnly(request);
    try {
        return client.request(request).get();
    } catch (const web::http::http_exception& e) {
        if (!IsRefusedReplay(e.what())) throw;
        throw web::http::http_exception(e.error_code(), kLostOnKeptAlive);
    }
}

}  // namespace http
}  // namespace OxelLib
