#include "rest/transport/Failure.h"

#include <cerrno>
#include <system_error>

#include <cpprest/http_msg.h>

namespace OxelLib {
namespace http {
namespace {

// OpenSSL packs its library number above bit 23 of an error code
// (ERR_PACK); the SDK hands the TLS stream's codes on as they are, and no
// errno reaches that far.
constexpr int kFirstOpenSslCode = 1 << 23;

// Boost.Asio's code for a TLS peer that closed the connection without
// saying so first (ssl::error::stream_truncated); the SDK hands on its value
// alone. No socket call fails with EPERM, the errno of that value.
constexpr int kTlsStreamTruncated = 1;

const char* const kLostOnKeptAlive =
    "Failed to read HTTP status line: the kept-alive connection closed; the request is not sent again";

failure_kind KindOf(int code, const send_progress& progress) {
    if (progress.replayRefused) return failure_kind::lost_answer;
    if (code >= kFirstOpenSslCode) return failure_kind::tls_refused;
    // The SDK reports a refused connect (and a request it could not begin
    // to write on a closed connection) as "host unreachable".
    if (code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH) return failure_kind::refused_connection;
    // The SDK gives this code to a connection that ended while it waited
    // for the status line (its reading of an end of stream there).
    if (code == ECONNABORTED) return failure_kind::lost_answer;
    // Over TLS the same end reads as a truncated stream; before the whole
    // request it is a handshake the peer broke off.
    if (code == kTlsStreamTruncated) return progress.bodySent ? failure_kind::lost_answer : failure_kind::tls_refused;
    // Once the whole request is out, only its answer can be missing; a
    // failure writing its last piece reads the same, which errs on the safe
    // side: the caller asks the service what it holds.
    if (progress.bodySent && (code == ECONNRESET || code == EPIPE || code == ETIMEDOUT)) {
        return failure_kind::lost_answer;
    }
    if (code == ETIMEDOUT) return failure_kind::timeout;
    return failure_kind::other;
}

}  // namespace

transport_failure ClassifyFailure(const std::exception_ptr& error, const send_progress& progress) {
    transport_failure failure;
    int code = 0;
    try {
        std::rethrow_exception(error);
    } catch (const web::http::http_exception& e) {
        code = e.error_code().value();
        failure.text = e.what();
    } catch (const std::system_error& e) {
        code = e.code().value();
        failure.text = e.what();
    } catch (const std::exception& e) {
        failure.text = e.what();
    } catch (...) {
        failure.text = "the request failed";
    }
    failure.kind = KindOf(code, progress);
    // The SDK's words speak of a rewind it was refused; the caller needs to
    // read why it has no answer.
    if (progress.replayRefused) failure.text = kLostOnKeptAlive;
    return failure;
}

}  // namespace http
}  // namespace OxelLib
