#pragma once
#include <memory>
#include <string>

#include "rest/Json.h"
#include "rest/Request.h"
#include "rest/transport/Failure.h"

namespace OxelLib {
namespace http {

// The transport's hold of one answer (rest/src/transport): its status line,
// its headers and its body, read at most once and kept.
class answer;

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

    // Whether an answer came (with whatever status).
    bool HasAnswer() const { return Response != nullptr; }
    // The answer's status, 0 when there is none.
    status_code StatusCode() const;
    // The answer's header (empty when absent or without an answer); names
    // are compared without case.
    std::string Header(const std::string& name) const;
    // The answer's body as JSON by the one rule of BodyJson (null without an
    // answer or when it is no JSON); it may be read any number of times.
    json::value Json() const;

    // Null when no answer came; only the transport looks inside.
    std::shared_ptr<answer> Response;
    std::wstring ExceptionMessage;
    // What kind of failure left no answer; none while there is one.
    failure_kind Failure = failure_kind::none;
};

}  // namespace http
}  // namespace OxelLib
