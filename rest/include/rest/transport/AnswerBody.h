#pragma once
#include <string>

#include <cpprest/http_msg.h>

#include "rest/Json.h"

namespace OxelLib {
namespace http {

// The body of an answer whose headers are in, read to its end and put back,
// so that whoever reads it next (a throttle rule, then the caller, then the
// log line) finds it whole. Empty when it cannot be read.
std::string BodyText(web::http::http_response& response);

// The one rule for reading an answer as JSON, for every service: by its
// content, whatever type it declares (services label JSON "text/plain" at
// times, and a body that is no JSON reads as no JSON whatever its label);
// null when it is none. Callers check the shape of what they read.
json::value BodyJson(const std::string& body);

}  // namespace http
}  // namespace OxelLib
