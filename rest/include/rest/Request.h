#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rest/Json.h"

namespace OxelLib {
namespace http {

using method = std::string;
namespace methods {
inline const method GET = "GET";
inline const method HEAD = "HEAD";
inline const method POST = "POST";
inline const method PUT = "PUT";
inline const method PATCH = "PATCH";
inline const method DEL = "DELETE";
}  // namespace methods

using status_code = unsigned short;
namespace status_codes {
constexpr status_code OK = 200;
constexpr status_code Created = 201;
constexpr status_code Accepted = 202;
constexpr status_code NoContent = 204;
constexpr status_code PartialContent = 206;
constexpr status_code MovedPermanently = 301;
constexpr status_code Found = 302;
constexpr status_code SeeOther = 303;
constexpr status_code TemporaryRedirect = 307;
constexpr status_code PermanentRedirect = 308;
constexpr status_code BadRequest = 400;
constexpr status_code Unauthorized = 401;
constexpr status_code Forbidden = 403;
constexpr status_code NotFound = 404;
constexpr status_code Conflict = 409;
constexpr status_code PreconditionFailed = 412;
constexpr status_code RangeNotSatisfiable = 416;
constexpr status_code TooManyRequests = 429;
constexpr status_code InternalError = 500;
constexpr status_code BadGateway = 502;
constexpr status_code ServiceUnavailable = 503;
constexpr status_code GatewayTimeout = 504;
}  // namespace status_codes

// Percent-encoding of a name, a value or one path segment: every byte but
// the unreserved ones (A-Z a-z 0-9 - . _ ~) becomes %XX.
std::string EncodeDataString(std::string_view text);
// The same for a path of segments: '/' stays as it is.
std::string EncodePath(std::string_view path);

// An address as a request names it: relative to its client's base (a path,
// with a query when it has one), or absolute. The path is taken as written
// (encoded already: EncodePath); query parameters are encoded here.
class address {
public:
    address() = default;
    // Not explicit: a request's target is often written as a plain text.
    address(std::string pathAndQuery);
    address(const char* pathAndQuery) : address(std::string(pathAndQuery)) {}

    // Adds "name=value", both percent-encoded.
    address& AppendQuery(std::string_view name, std::string_view value);
    // Adds "name=value" with `value` as it is written (encoded already).
    address& AppendEncodedQuery(std::string_view name, std::string_view encodedValue);

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// One chunk of a file on its way to a service.
struct file_chunk {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Position of its first byte in the file.
    std::uint64_t offset = 0;
    // The file ends with this chunk: offset + size is the file's size.
    bool last = false;
};

// What a request sends after its headers.
struct request_body {
    enum class kind {
        none,
        // `text`, owned by the request.
        text,
        // `chunk`'s bytes, which must stay where they are until the request
        // has been answered; never copied.
        chunk,
        // The file at `path`, read as it is sent.
        file,
    };
    kind what = kind::none;
    std::string contentType;
    std::string text;
    file_chunk chunk;
    std::string path;
};

// One request as the connectors and the REST layer state it: method,
// target, headers and body. The transport turns it into what goes out.
class request {
public:
    explicit request(method verb = methods::GET, address target = address());

    const method& Method() const { return method_; }
    void SetMethod(method verb) { method_ = std::move(verb); }
    const address& Target() const { return target_; }
    void SetTarget(address target) { target_ = std::move(target); }

    // Headers in the order they were set; names are compared without case.
    // SetHeader replaces a header of the same name.
    void SetHeader(std::string_view name, std::string value);
    void RemoveHeader(std::string_view name);
    std::optional<std::string> Header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

    // The body; each setter replaces the one before (and its Content-Type).
    void SetTextBody(std::string text, std::string contentType = "text/plain; charset=utf-8");
    void SetJsonBody(const json::value& body);
    void SetChunkBody(const file_chunk& chunk);
    void SetFileBody(std::string path);
    void ClearBody() { body_ = request_body(); }
    const request_body& Body() const { return body_; }

private:
    method method_;
    address target_;
    std::vector<std::pair<std::string, std::string>> headers_;
    request_body body_;
};

}  // namespace http
}  // namespace OxelLib
