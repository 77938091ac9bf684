#include "frame/Endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "OxelLib/Strings.h"

namespace {

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsPort(const std::string& text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsLoopbackName(const std::string& host) {
    if (Lowered(host) == "localhost") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool IsLoopbackV6(const std::string& host) {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The host may print wide text on the standard error stream; a narrow
// write there would be lost.
void WarnOnStandardError(const std::string& line) {
    if (std::fwide(stderr, 0) > 0) {
        std::fwprintf(stderr, L"%s\n", line.c_str());
    } else {
        std::fputs((line + "\n").c_str(), stderr);
    }
    std::fflush(stderr);
}

}  // namespace

bool IsLoopbackOrigin(const std::string& origin) {
    const std::size_t separator = origin.find("://");
    if (separator == std::string::npos) return false;
    const std::string scheme = Lowered(origin.substr(0, separator));
    if (scheme != "http" && scheme != "https") return false;
    const std::string authority = origin.substr(separator + 3);
    if (authority.find_first_of("/?#@\\") != std::string::npos) return false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
        return IsLoopbackV6(authority.substr(1, close - 1));
    }
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos && !IsPort(authority.substr(colon + 1))) return false;
    return IsLoopbackName(authority.substr(0, colon));
}

EndpointResolver::EndpointResolver(const char* overrideVariable) {
    if (const char* value = std::getenv(overrideVariable)) origin_ = value;
    while (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
    if (!origin_.empty() && !IsLoopbackOrigin(origin_)) {
        WarnOnStandardError(std::string(overrideVariable) + "=\"" + origin_ +
                            "\" ignored: only loopback origins (127.0.0.0/8, [::1], localhost) are taken");
        origin_.clear();
    }
}

std::string EndpointResolver::Resolve(const std::string& url) const {
    if (origin_.empty()) return url;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t path = url.find('/', scheme + 3);
    return origin_ + (path == std::string::npos ? std::string() : url.substr(path));
}

std::wstring EndpointResolver::Resolve(const std::wstring& url) const {
    return OxelLib::strings::UTF8toWstr(Resolve(OxelLib::strings::WstrToUTF8(url)));
}
