#include "rest/transport/Answer.h"

#include "rest/transport/AnswerBody.h"

namespace OxelLib {
namespace http {

answer::answer(web::http::http_response response, bool bodyToOwnStream)
    : response_(std::move(response)), bodyToOwnStream_(bodyToOwnStream) {}

std::string answer::Header(const std::string& name) const {
    const auto& headers = response_.headers();
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

const std::string& answer::Text() {
    if (!text_) text_ = bodyToOwnStream_ ? std::string() : BodyText(response_);
    return *text_;
}

json::value answer::Json() { return BodyJson(Text()); }

}  // namespace http
}  // namespace OxelLib
