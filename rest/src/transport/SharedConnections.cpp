#include "rest/transport/SharedConnections.h"

#include "rest/transport/OnceOnlyBody.h"

namespace OxelLib {
namespace http {

shared_connections::shared_connections(const web::http::client::http_client_config& settings)
    : settings_(settings) {}

bool shared_connections::Serves(const web::http::client::http_client_config& settings) const {
    return settings.timeout<std::chrono::microseconds>() == settings_.timeout<std::chrono::microseconds>() &&
           settings.chunksize() == settings_.chunksize() && settings.max_redirects() == settings_.max_redirects() &&
           settings.validate_certificates() == settings_.validate_certificates() &&
           settings.proxy().is_specified() == settings_.proxy().is_specified() &&
           settings.proxy().address() == settings_.proxy().address() &&
           !settings.get_ssl_context_callback() == !settings_.get_ssl_context_callback();
}

web::uri shared_connections::OriginPart(const web::uri& address) {
    web::uri_builder origin;
    origin.set_scheme(address.scheme());
    origin.set_host(address.host());
    origin.set_port(address.port());
    return origin.to_uri();
}

std::shared_ptr<web::http::client::http_client> shared_connections::Acquire(const web::uri& address) {
    const web::uri origin = OriginPart(address);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    origin_clients& entry = clients_[origin.to_string()];
    const bool stale = entry.inFlight == 0 && now - entry.lastAnswer > kTrustedIdle;
    if (!entry.client || stale) {
        // A replaced client closes its pooled connections once the requests
        // still using it are done.
        entry.client = std::make_shared<web::http::client::http_client>(origin, settings_);
    }
    ++entry.inFlight;
    return entry.client;
}

void shared_connections::Finished(const web::uri& address, const std::shared_ptr<web::http::client::http_client>& client,
                                  bool failed) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    origin_clients& entry = clients_[OriginPart(address).to_string()];
    if (entry.inFlight > 0) --entry.inFlight;
    entry.lastAnswer = now;
    if (failed && entry.client == client) entry.client.reset();
}

sent_once SendShared(shared_connections& connections, const web::uri& base, web::http::http_request& request) {
    const web::uri original = request.request_uri();
    const web::uri address = web::uri_builder(base).append(request.relative_uri()).to_uri();
    const auto client = connections.Acquire(address);
    // The origin's client sends the resource part of an absolute address.
    request.set_request_uri(address);
    const long holders = RequestHolders(request);
    sent_once outcome = SendOnce(*client, request);
    if (outcome.answer && !AnswerGoesToOwnStream(request)) {
        // The SDK reads the body after the headers and gives the
        // connection back to its pool only when it lets go of the request,
        // on its own thread just after it has said that the answer is
        // complete. A request that followed at once would find no
        // connection free, open another (a TCP and TLS handshake, and a
        // congestion window starting small) and leave the two to
        // alternate: wait for the body, then for that release. A body
        // that breaks off is the caller's to see when it reads it.
        try {
            outcome.answer->content_ready().wait();
        } catch (...) {
        }
        AwaitRequestRelease(request, holders);
    }
    request.set_request_uri(original);
    connections.Finished(address, client, !outcome.answer);
    return outcome;
}

}  // namespace http
}  // namespace OxelLib
