#include "rest/UploadSessionEnd.h"

#include <exception>

#include "rest/HttpClient.h"

namespace OxelLib {
namespace http {

void EndUploadSession(const std::string& sessionUrl, const http_client_config& config) {
    http_client_config once = config;
    once.RetryStrategy.reset();
    try {
        http_client client(sessionUrl, once);
        client.Send(request(methods::DEL));
    } catch (const std::exception&) {
        // An address the client cannot take: nothing to end.
    }
}

}  // namespace http
}  // namespace OxelLib
