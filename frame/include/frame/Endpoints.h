#pragma once
#include <string>

// Constant service endpoints of one deliverable, with the test seam that
// points them at a local stand-in: when the environment variable named at
// construction holds an origin such as "https://127.0.0.1:8443", scheme,
// host and port of every endpoint are replaced by it and the path is kept.
// Only loopback origins are taken (the refresh token and the client secret
// go to the token endpoint); any other value is ignored with one warning
// line on the standard error stream.
class EndpointResolver {
public:
    explicit EndpointResolver(const char* overrideVariable);
    std::string Resolve(const std::string& url) const;
    std::wstring Resolve(const std::wstring& url) const;
    const std::string& Origin() const { return origin_; }

private:
    std::string origin_;
};

// "http" or "https", a host in 127.0.0.0/8, [::1] or localhost, and at most
// a port: nothing else (no user part, no path).
bool IsLoopbackOrigin(const std::string& origin);
