#pragma once
#include <memory>

#include <cpprest/http_msg.h>

#include "rest/DownloadBuffer.h"
#include "rest/HttpClient.h"

namespace OxelLib {
namespace http {

// Sends `request` through the retry loop with its body going to `buffer`
// instead of the SDK's unbounded one. When the final answer is 200 the body
// keeps flowing after the call has returned, and the buffer is finished when
// it is complete or failed when it breaks off; any other answer's body is
// dropped and the buffer is left alone.
result StartStreamedDownload(http_client& client, const web::http::http_request& request,
                             const std::shared_ptr<download_buffer>& buffer);

}  // namespace http
}  // namespace OxelLib
