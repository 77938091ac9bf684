#include "rest/Redirects.h"

#include <algorithm>
#include <cctype>

namespace OxelLib {
namespace http {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int PortOf(const web::uri& address, const std::string& scheme) {
    if (address.port() > 0) return address.port();
    return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string OriginOf(const web::uri& address) {
    const std::string scheme = Lower(address.scheme());
    return scheme + "://" + Lower(address.host()) + ":" + std::to_string(PortOf(address, scheme));
}

bool IsRedirect(web::http::status_code status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

redirect_target FollowLocation(const web::uri& from, const web::http::http_response& answer) {
    redirect_target target;
    const auto& headers = answer.headers();
    const auto location = headers.find(web::http::header_names::location);
    if (location == headers.end() || location->second.empty()) {
        target.refusal = "the answer names no Location";
        return target;
    }
    web::uri next;
    try {
        // Relative references resolve against the address that answered.
        next = web::uri(from.resolve_uri(location->second));
    } catch (const std::exception&) {
        target.refusal = "its Location is not an address";
        return target;
    }
    const std::string scheme = Lower(next.scheme());
    if (scheme != "https" && scheme != "http") {
        target.refusal = "it leads to a scheme other than http and https";
    } else if (Lower(from.scheme()) == "https" && scheme == "http") {
        target.refusal = "it would leave https for http";
    } else if (next.host().empty()) {
        target.refusal = "its Location names no host";
    } else {
        target.address = next;
    }
    return target;
}

}  // namespace http
}  // namespace OxelLib
