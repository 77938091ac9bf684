#pragma once
#include <memory>
#include <string>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include "rest/transport/Failure.h"

namespace OxelLib {
namespace http {

// The outcome of one request: the answer, or the text of the transport
// failure when no answer came.
class result {
public:
    result() = default;
    result(const result& other) = default;
    result& operator=(const result& other) = default;

    // Drops the answer and keeps `text` without a trailing CR LF or LF, as
    // a failure of no particular kind.
    void SetExceptionMessage(const std::wstring& text);
    // Drops the answer and keeps the transport's failure.
    void SetFailure(const transport_failure& failure);

    // The answer's status, 0 when there is none.
    unsigned short StatusCode() const;
    // The answer's header (empty when absent or without an answer); names
    // are compared without case.
    std::string Header(const std::string& name) const;
    // The answer's body as JSON by the one rule of BodyJson (null without an
    // answer or when it is no JSON); it may be read any number of times.
    web::json::value Json() const;

    std::shared_ptr<web::http::http_response> Response;
    std::wstring ExceptionMessage;
    // What kind of failure left no answer; none while there is one.
    failure_kind Failure = failure_kind::none;
};

}  // namespace http
}  // namespace OxelLib
