#pragma once
#include <memory>
#include <string>

#include <cpprest/http_msg.h>

namespace OxelLib {
namespace http {

// The outcome of one request: the answer, or the text of the transport
// failure when no answer came.
class result {
public:
    result() = default;
    result(const result& other) = default;
    result& operator=(const result& other) = default;

    // Drops the answer and keeps `text` without a trailing CR LF or LF.
    void SetExceptionMessage(const std::wstring& text);

    // The answer's status, 0 when there is none.
    unsigned short StatusCode() const;

    std::shared_ptr<web::http::http_response> Response;
    std::wstring ExceptionMessage;
};

}  // namespace http
}  // namespace OxelLib
