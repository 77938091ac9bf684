#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "rest/HttpResult.h"
#include "rest/Request.h"
#include "rest/transport/HttpClientConfig.h"

namespace OxelLib {
namespace http {

// "bytes F-L/T" for `size` bytes from `first`; T is "*" while the total is
// unknown, and an empty range reads "bytes */T".
std::string ContentRange(std::uint64_t first, std::uint64_t size, std::optional<std::uint64_t> total);

// Whether a chunk request may carry the access token of the configuration;
// with `token` it does where the configuration's rule lets it (CarriesToken).
enum class chunk_credentials { none, token };

// The pieces in which the SDK reads an upload's body, each into a buffer of
// its own that it allocates on one of its pool threads. Larger ones would
// save CPU (a hand-off between its threads per piece), but glibc keeps the
// freed buffers in an arena per SDK thread, and an upload's memory would
// grow by a piece or two per thread; nothing on our side of the SDK limits
// that in the host's process. Downloads keep larger pieces.
constexpr std::size_t kUploadPieceSize = 64 << 10;

// Sends one upload request once: no retries, no token renewal, no redirects
// followed (a chunk is never sent twice behind our back, and never to
// another address). It goes on the configuration's kept-alive upload
// connection to its host when there is one, its body read in pieces of
// kUploadPieceSize. The SDK would silently send a request again when
// a kept-alive connection closes before its answer; the body is made
// once-only, so the caller sees that loss as a lost answer and can ask the
// service what it holds. After a long idle time the request starts on a
// fresh connection, which the service has not had the time to close.
result SendUpload(const std::string& url, const http_client_config& config,
                  request what, chunk_credentials credentials);

// SendUpload of a whole file, its body read from `path` as the SDK sends it;
// a file that cannot be opened is a failure without a request.
result SendFileUpload(const std::string& url, const http_client_config& config, const method& verb,
                      const std::string& path, chunk_credentials credentials);

// The request went out whole and no status line came back (the connection
// closed, or the time-out closed it; also a kept-alive connection that
// closed where the SDK would have sent the request again): the service may
// hold every byte, or none when the connection had closed before it.
// Failing to write the request reads differently.
bool IsLostAnswer(const result& outcome);

}  // namespace http
}  // namespace OxelLib
