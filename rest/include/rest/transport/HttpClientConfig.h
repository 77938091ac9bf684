#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/HostInterfaces.h"
#include "rest/Pause.h"
#include "rest/RetryStrategy.h"
#include "rest/Throttling.h"

namespace OxelLib {
namespace http {

// The tokens a grant gave.
struct oauth_token {
    std::string access;
    std::string refresh;
    std::string type;
    std::string scope;
    // Seconds, as the grant said; 0 when it did not.
    std::int64_t expiresIn = 0;
};

// The OAuth application of a storage object and the token it holds now,
// shared by every copy of its configuration (and so by every thread of it).
class oauth_settings {
public:
    std::string clientId;
    std::string clientSecret;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string scope;

    oauth_token Token() const;
    void SetToken(oauth_token token);

private:
    mutable std::mutex mutex_;
    oauth_token token_;
};

// The kept-alive connections of one storage object (rest/src/transport).
class shared_connections;

// The transport's settings plus what our client adds. Copies share the
// OAuth settings and the strategy, so a token renewed by one request is
// used by every later one.
class http_client_config {
public:
    http_client_config();
    ~http_client_config();

    // How long a request may take to go out and to be answered.
    std::chrono::microseconds Timeout = std::chrono::seconds(30);
    // The pieces in which bodies are moved.
    std::size_t PieceSize = 64 << 10;
    // Redirects the transport follows on its own; the REST layer follows
    // them itself where it wants them (downloads).
    unsigned MaxRedirects = 0;
    bool ValidateCertificates = true;
    // "http://host:port" of a proxy, empty for none; its credentials when
    // both are set.
    std::string ProxyAddress;
    std::string ProxyUser;
    std::string ProxyPassword;

    // 0: "OAuth <token>", anything else: "Bearer <token>".
    std::int32_t AuthorizationScheme = 1;
    std::shared_ptr<oauth_settings> OAuthConfig;
    // The origins the access token belongs to (any address on each), as
    // OriginOf gives them (SetTokenOrigins): a request to any other origin
    // goes without it (an upload session's pre-authenticated address, a
    // download's redirect elsewhere).
    std::vector<std::string> TokenOrigins;
    std::wstring ServiceName;
    std::shared_ptr<const retry_strategy> RetryStrategy;
    // Which answers mean "wait and send again", and for how long at most;
    // it starts with the signs that every service shares.
    std::shared_ptr<const throttle_policy> Throttle;
    ILink* Link = nullptr;
    // The link's "Password" may hold an access token rather than a refresh
    // token (some services hand those out to their users): when the token
    // endpoint refuses it as a refresh token, it is used as the access
    // token itself.
    bool StoredTokenMayBeAccessToken = false;
    ILog* Log = nullptr;
    // The storage object's stop request, shared by every copy: the retry
    // loops give up once it is raised.
    std::shared_ptr<stop_flag> Stop;
    // Every pause of the requests and of the service operations goes here;
    // it starts as OxelLib::Pause, ended early by Stop.
    sleeper Sleeper;
    // The kept-alive connections of the storage object, per origin; without
    // it (or when a copy's SDK settings differ from theirs) every client
    // opens its own.
    std::shared_ptr<shared_connections> Connections;
    // The same for uploads (see SendUpload), whose SDK settings differ in
    // the piece size only.
    std::shared_ptr<shared_connections> UploadConnections;
};

// Whether the host asked the configuration's storage object to stop.
bool StopRaised(const http_client_config& config);

// The value of the Authorization header for the configuration's current
// access token: "OAuth <token>" or "Bearer <token>".
std::string AuthorizationValue(const http_client_config& config);

// Whether a request to `address` carries the access token of `config`:
// when there is one, and the address is on an origin it belongs to.
bool CarriesToken(const http_client_config& config, const std::string& address);
// The token's origins from addresses on them, worked out once here rather
// than on every request.
void SetTokenOrigins(http_client_config& config, const std::vector<std::string>& addresses);

// Gives `config` (settings complete) its kept-alive connections: one set
// for its requests, one for its uploads.
void ShareConnections(http_client_config& config);

// A notice of the REST layer ("<service name>: <text>"), straight to the
// host's log without the echo; nothing without a log.
void LogNotice(const http_client_config& config, const std::wstring& text);

}  // namespace http
}  // namespace OxelLib
