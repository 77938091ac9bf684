#pragma once
#include <string>

#include <cpprest/base_uri.h>
#include <cpprest/http_msg.h>

namespace OxelLib {
namespace http {

// Scheme, host and port of an address ("https://host:443"): credentials
// belong to one origin and never travel to another.
std::string OriginOf(const web::uri& address);

// 301, 302, 303, 307 and 308: the answer names another address.
bool IsRedirect(web::http::status_code status);

// Where a redirect from `from` leads: the Location of `answer`, resolved
// when relative. `refusal` says why it must not be followed (no Location,
// a scheme other than http and https, or https giving way to http); the
// address is then empty.
struct redirect_target {
    web::uri address;
    std::string refusal;
};
redirect_target FollowLocation(const web::uri& from, const web::http::http_response& answer);

}  // namespace http
}  // namespace OxelLib
