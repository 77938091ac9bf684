#include "rest/transport/AnswerBody.h"

namespace OxelLib {
namespace http {

std::string BodyText(web::http::http_response& response) {
    try {
        std::string body = response.extract_utf8string(true).get();
        const auto& headers = response.headers();
        const auto type = headers.find(web::http::header_names::content_type);
        response.set_body(body, type == headers.end() ? std::string("text/plain; charset=utf-8") : type->second);
        return body;
    } catch (const std::exception&) {
        // A body that went to a stream of the caller's, or broke off.
        return std::string();
    }
}

json::value BodyJson(const std::string& body) {
    auto parsed = json::value::Parse(body);
    return parsed ? std::move(*parsed) : json::value();
}

}  // namespace http
}  // namespace OxelLib
