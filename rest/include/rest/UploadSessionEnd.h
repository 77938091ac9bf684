#pragma once
#include <string>

#include "rest/transport/HttpClientConfig.h"

namespace OxelLib {
namespace http {

// Ends the upload session at `sessionUrl` (a DELETE of its address) when an
// upload is given up or cancelled, so that the service drops what it holds
// of it at once instead of when the session expires. The address is
// pre-authenticated, on another origin than the API's: the client sends no
// token there. It goes once, without retries (the caller is leaving), and a
// failure is left alone: the session expires by itself.
void EndUploadSession(const std::string& sessionUrl, const http_client_config& config);

}  // namespace http
}  // namespace OxelLib
