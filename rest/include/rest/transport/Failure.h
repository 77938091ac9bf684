#pragma once
#include <exception>
#include <string>

namespace OxelLib {
namespace http {

// Why a request got no answer, as the callers act on it.
enum class failure_kind {
    none,
    // The request went out whole and no status line came back (the
    // connection closed or the time-out closed it, also a kept-alive
    // connection that closed where the SDK would have sent the request
    // again): the service may hold all of it, or nothing.
    lost_answer,
    // The TLS handshake failed: a certificate that is not trusted, or no
    // TLS spoken at the address.
    tls_refused,
    // The time-out passed before the request had gone out whole.
    timeout,
    // No connection could be opened (nothing listens, or the peer closed it
    // before the request went out).
    refused_connection,
    other,
};

struct transport_failure {
    failure_kind kind = failure_kind::none;
    // The failure as the log gives it.
    std::string text;
};

// What the request had done when it failed, as the transport observed it.
struct send_progress {
    // Every byte of the body (and so the headers) had been handed to the
    // connection.
    bool bodySent = false;
    // The SDK asked to rewind the body to send it again on a new connection.
    bool replayRefused = false;
};

// The failure that `error` (caught from the SDK, or thrown by our own code
// around it) stands for, told by the exception's type and error code and by
// what the body had done, never by the SDK's words (which become the text).
transport_failure ClassifyFailure(const std::exception_ptr& error, const send_progress& progress);

}  // namespace http
}  // namespace OxelLib
