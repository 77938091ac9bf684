#pragma once
#include <memory>
#include <string>
#include <vector>

#include <cpprest/http_client.h>
#include <cpprest/http_msg.h>

#include "rest/HttpClient.h"
#include "rest/Request.h"
#include "rest/transport/HttpClientConfig.h"

namespace OxelLib {
namespace http {

// A request in the SDK's form, as it goes out: made afresh for every trial
// from the caller's record, so that a body the SDK used up is whole again.
class outgoing {
public:
    // Throws when the body's file cannot be opened.
    explicit outgoing(const request& what);
    ~outgoing();
    outgoing(const outgoing&) = delete;
    outgoing& operator=(const outgoing&) = delete;

    web::http::http_request& Sdk() { return request_; }

private:
    web::http::http_request request_;
    // A file body's stream, closed when the request is done with.
    concurrency::streams::istream file_;
};

// The SDK's settings of a configuration.
web::http::client::http_client_config SdkSettings(const http_client_config& config);
// The same for uploads: no redirects, the body read in kUploadPieceSize.
web::http::client::http_client_config UploadSettings(const http_client_config& config);

// What an http_client holds of the SDK: its own client while its requests do
// not go on the shared connections, and the stages in front of it.
struct http_client::transport_state {
    std::string base;
    web::http::client::http_client_config settings;
    std::shared_ptr<web::http::client::http_client> own;
    std::vector<std::shared_ptr<web::http::http_pipeline_stage>> stages;
};

http_client::transport_state& TransportState(http_client& client);

// A stage in front of the network for `client`'s requests (the tests'
// scripted answers); the client leaves the shared connections for it.
void AddPipelineStage(http_client& client, const std::shared_ptr<web::http::http_pipeline_stage>& stage);

}  // namespace http
}  // namespace OxelLib
