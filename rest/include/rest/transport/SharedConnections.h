#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <cpprest/http_client.h>

#include "rest/transport/OnceOnlyBody.h"

namespace OxelLib {
namespace http {

// The SDK clients of one storage object, one per origin (scheme, host and
// port as written), so that every request to a host, across operations and
// upload chunks, goes on the kept-alive connections of one client instead of
// opening its own TCP and TLS connection.
class shared_connections {
public:
    // `settings` are the SDK's settings of every client made here.
    explicit shared_connections(const web::http::client::http_client_config& settings);

    // Whether a client with `settings` may use these connections: the same
    // time-out, piece size, redirects, certificate checks and proxy.
    bool Serves(const web::http::client::http_client_config& settings) const;

    // The client for the origin of `address`; call Finished with the same
    // address once the answer is in. After a long idle time, when the
    // service may well have closed the pooled connections (and a request on
    // one would fail, as it is never sent twice), it is a fresh client.
    std::shared_ptr<web::http::client::http_client> Acquire(const web::uri& address);
    // After a request that `failed` (no answer), the next request starts on
    // a new client: the pool of this one may hold connections that the
    // service closed, or (see SendOnce) one that was never opened.
    void Finished(const web::uri& address, const std::shared_ptr<web::http::client::http_client>& client,
                  bool failed);

    // The origin part of `address`, as the key and base of its client.
    static web::uri OriginPart(const web::uri& address);

    // Connections idle longer than this are not trusted with a request
    // (servers close idle ones after 5 s or more).
    static constexpr std::chrono::seconds kTrustedIdle{4};

private:
    struct origin_clients {
        std::shared_ptr<web::http::client::http_client> client;
        std::chrono::steady_clock::time_point lastAnswer;
        int inFlight = 0;
    };

    const web::http::client::http_client_config settings_;
    std::mutex mutex_;
    std::map<std::string, origin_clients> clients_;
};

// Sends `request` once (see SendOnce) to the address it names resolved
// against `base` (as the SDK's client for `base` would), on the shared
// client of that origin, and waits for the answer's headers (and for its
// body, unless that goes to a stream of the caller's). The request's own
// address is as before when it returns.
sent_once SendShared(shared_connections& connections, const web::uri& base, web::http::http_request& request);

}  // namespace http
}  // namespace OxelLib
