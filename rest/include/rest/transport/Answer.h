#pragma once
#include <optional>
#include <string>

#include <cpprest/http_msg.h>

#include "rest/Json.h"
#include "rest/Request.h"

namespace OxelLib {
namespace http {

// The transport's hold of one answer: the SDK's response, and its body text
// once read (read to its end at most once, and put back so that whoever
// reads the SDK's body next finds it whole).
class answer {
public:
    // `bodyToOwnStream`: the body goes to a stream the request named (a
    // download), so waiting here for it to be read would wait for ever.
    explicit answer(web::http::http_response response, bool bodyToOwnStream = false);

    status_code Status() const { return response_.status_code(); }
    // Empty when absent; names are compared without case.
    std::string Header(const std::string& name) const;
    bool BodyToOwnStream() const { return bodyToOwnStream_; }
    // Empty when the body cannot be read (it went to a stream of its own, or
    // broke off).
    const std::string& Text();
    json::value Json();

    web::http::http_response& Sdk() { return response_; }
    const web::http::http_response& Sdk() const { return response_; }

private:
    web::http::http_response response_;
    bool bodyToOwnStream_;
    std::optional<std::string> text_;
};

}  // namespace http
}  // namespace OxelLib
