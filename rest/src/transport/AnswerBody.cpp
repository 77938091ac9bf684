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

web::json::value BodyJson(web::http::http_response& response) {
    const std::string body = BodyText(response);
    std::error_code error;
    web::json::value parsed = web::json::value::parse(body, error);
    return error ? web::json::value::null() : parsed;
}

}  // namespace http
}  // namespace OxelLib
