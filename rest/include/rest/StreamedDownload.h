#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rest/HttpClient.h"
#include "rest/Request.h"

namespace OxelLib {
namespace http {

class download_buffer;

// What a streamed download asks for.
struct download_request {
    // Absolute address of the file's content.
    std::string url;
    // Method and headers of the first request (its own URI is not used).
    http::request request{methods::GET};
    // The size the caller already knows (a listing's), when it knows one.
    std::optional<std::uint64_t> knownSize;
};

// At most this many redirects are followed.
constexpr int kMaxDownloadRedirects = 10;

// Sends the request through the retry loop with its body going to `buffer`
// instead of the SDK's unbounded one, and follows redirects itself: every
// hop streams into `buffer` the same way, credentials stay with their
// origin, https never turns into http. When the final answer is 200 the body
// keeps flowing after the call has returned; the buffer is finished when the
// body is complete, or failed when it breaks off or its length differs from
// the announced Content-Length or the known size. Any other answer's body
// (the service's words on a refusal) is read, at most 64 KiB of it, and
// becomes the returned answer's body, never the buffer's; a redirect that
// is not followed is returned as it came, after a notice that says why.
result StartStreamedDownload(const http_client_config& config, const download_request& what,
                             const std::shared_ptr<download_buffer>& buffer);

}  // namespace http
}  // namespace OxelLib
