#pragma once
#include <string>

#include "rest/Json.h"
#include "rest/Request.h"

namespace OxelLib {
namespace http {

// What a request form does around every trial of the retry loop (a body
// set anew, a header of the moment); an answer that is not kept is let go
// after its trial.
// The transport's form of one trial's request (rest/src/transport).
class outgoing;

class trial_preparation {
public:
    virtual ~trial_preparation();
    virtual void Prepare(request& what) = 0;
    // The same on the transport's form, once it is made; nothing by default.
    virtual void PrepareOutgoing(outgoing& sent);
    // The trial's answer will be tried again, not handed to the caller.
    virtual void Discard();
};

class json_body_preparation final : public trial_preparation {
public:
    explicit json_body_preparation(json::value body);
    void Prepare(request& what) override;

private:
    json::value body_;
};

class text_body_preparation final : public trial_preparation {
public:
    // `contentType` of the body; plain UTF-8 text unless told otherwise.
    explicit text_body_preparation(std::string body, std::string contentType = "text/plain; charset=utf-8");
    void Prepare(request& what) override;

private:
    std::string body_;
    std::string contentType_;
};

}  // namespace http
}  // namespace OxelLib
