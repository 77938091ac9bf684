#include "rest/Redirects.h"

#include <algorithm>
#include <cctype>

#include <cpprest/base_uri.h>

#include "rest/transport/Answer.h"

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

std::string OriginOf(const std::string& text) {
    web::uri address;
    try {
        address = web::uri(text);
    } catch (const std::exception&) {
        return std::string();
    }
    if (address.scheme().empty() || address.host().empty()) return std::string();
    const std::string scheme = Lower(address.scheme());
    return scheme + "://" + Lower(address.host()) + ":" + std::to_string(PortOf(address, scheme));
}

bool IsRedirect(status_code status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

redirect_target FollowLocation(const std::string& fromText, const answer& to) {
    redirect_target target;
    const std::string location = to.Header("Location");
    if (location.empty()) {
        target.refusal = "the answer names no Location";
        return target;
    }
    web::uri from;
    web::uri next;
    try {
        from = web::uri(fromText);
        // Relative references resolve against the address that answered.
        next = web::uri(from.resolve_uri(location));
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
        target.address = next.to_string();
    }
    return target;
}

}  // namespace http
}  // namespace OxelLib
