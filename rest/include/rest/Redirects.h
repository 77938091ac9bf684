#pragma once
#include <string>

#include "rest/Request.h"

namespace OxelLib {
namespace http {

// Scheme, host and port of an address ("https://host:443"): credentials
// belong to one origin and never travel to another.
// Empty when `address` is not an absolute address.
std::string OriginOf(const std::string& address);

// 301, 302, 303, 307 and 308: the answer names another address.
bool IsRedirect(status_code status);

// Where a redirect from `from` leads: the Location of `answer`, resolved
// when relative. `refusal` says why it must not be followed (no Location,
// a scheme other than http and https, or https giving way to http); the
// address is then empty.
class answer;
struct redirect_target {
    std::string address;
    std::string refusal;
};
redirect_target FollowLocation(const std::string& from, const answer& to);

}  // namespace http
}  // namespace OxelLib
