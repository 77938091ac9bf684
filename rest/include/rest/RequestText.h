#pragma once
#include <string>

#include "rest/Request.h"

namespace OxelLib {
namespace http {

// A request as a log line shows it: method, address (`baseAddress` and the
// request's own URI, which may be left empty), headers, one a line,
// and the body text the caller names (the request's own body may be a
// stream that reading would use up). Credentials never reach the log: the
// value of every credential header keeps only its scheme ("Bearer ***"),
// and credential query parameters show "***".
std::string RequestText(const request& what, const std::string& baseAddress,
                        const std::string& body = std::string());

// Headers and query parameters whose values are credentials: the
// Authorization headers, cookies, and names that speak of tokens, secrets,
// keys, passwords or signatures.
bool IsCredentialName(const std::string& name);

}  // namespace http
}  // namespace OxelLib
