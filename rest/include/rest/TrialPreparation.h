#pragma once
#include <string>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

namespace OxelLib {
namespace http {

// What a request form does around every trial of the retry loop: a sent
// body is consumed, so it is set again before each trial; an answer that is
// not kept is let go after its trial.
class trial_preparation {
public:
    virtual ~trial_preparation();
    virtual void Prepare(web::http::http_request& request) = 0;
    // The trial's answer will be tried again, not handed to the caller.
    virtual void Discard();
};

class json_body_preparation final : public trial_preparation {
public:
    explicit json_body_preparation(web::json::value body);
    void Prepare(web::http::http_request& request) override;

private:
    web::json::value body_;
};

class text_body_preparation final : public trial_preparation {
public:
    // `contentType` of the body; plain UTF-8 text unless told otherwise.
    explicit text_body_preparation(std::string body, std::string contentType = "text/plain; charset=utf-8");
    void Prepare(web::http::http_request& request) override;

private:
    std::string body_;
    std::string contentType_;
};

}  // namespace http
}  // namespace OxelLib
