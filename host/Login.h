#pragma once
#include <string>

#include "frame/PluginInfo.h"
#include "host/LinkFile.h"

// Interactive sign-in with the authorization-code flow and a loopback
// redirect: the user opens the printed address, the service redirects the
// browser to a port of ours, and the code it brings is exchanged for a
// refresh token, which is stored under "Password" in the link.
struct LoginOptions {
    // Program run with the address as its one argument instead of a person
    // opening it (for instance "xdg-open"); empty: only print it.
    std::string browser;
    int timeoutSeconds = 300;
};

// Returns 0 when the token is stored, 1 otherwise (reason on standard error).
int Login(const PluginAuthParams& params, LinkFile& link, const LoginOptions& options);

// Pieces of the flow, exposed for tests.
std::string UrlEncode(const std::string& text);
std::string UrlDecode(const std::string& text);
// The value of `key` in the query of a request line "GET /?a=b&c=d HTTP/1.1".
bool QueryValue(const std::string& requestLine, const std::string& key, std::string& value);
