#include "frame/Endpoints.h"

#include <cstdlib>

#include "OxelLib/Strings.h"

EndpointResolver::EndpointResolver(const char* overrideVariable) {
    if (const char* value = std::getenv(overrideVariable)) origin_ = value;
    while (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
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
