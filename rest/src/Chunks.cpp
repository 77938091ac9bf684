#include "rest/Chunks.h"

#include <cpprest/http_client.h>
#include <cpprest/rawptrstream.h>

#include "OxelLib/Strings.h"
#include "rest/HttpClient.h"
#include "rest/OnceOnlyBody.h"

namespace OxelLib {
namespace http {
std::string ContentRange(std::uint64_t first, std::uint64_t size, std::optional<std::uint64_t> total) {
    const std::string of = "/" + (total ? std::to_string(*total) : std::string("*"));
    if (size == 0) return "bytes *" + of;
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + size - 1) + of;
}

void SetChunkBody(web::http::http_request& request, const file_chunk& chunk) {
    concurrency::streams::rawptr_buffer<std::uint8_t> bytes(chunk.data, chunk.size);
    request.set_body(concurrency::streams::istream(bytes), static_cast<utility::size64_t>(chunk.size),
                     "application/octet-stream");
}

result SendUpload(const std::string& url, const http_client_config& config,
                  web::http::http_request request, chunk_credentials credentials) {
    web::http::client::http_client_config settings = config;
    settings.set_max_redirects(0);
    settings.set_chunksize(kUploadPieceSize);
    if (credentials == chunk_credentials::token && config.OAuthConfig) {
        request.headers().remove(web::http::header_names::authorization);
        request.headers().add(web::http::header_names::authorization, AuthorizationValue(config));
    }
    result outcome;
    try {
        const bool shared = config.UploadConnections && config.UploadConnections->Serves(settings);
        web::http::http_response answer;
        if (shared) {
            answer = SendShared(*config.UploadConnections, web::uri(url), request);
        } else {
            web::http::client::http_client client(web::uri(url), settings);
            answer = SendOnce(client, request);
        }
        outcome.Response = std::make_shared<web::http::http_response>(answer);
    } catch (const std::exception& e) {
        outcome.SetExceptionMessage(strings::UTF8toWstr(e.what()));
    }
    return outcome;
}

result SendUploadThrottled(const std::string& url, const http_client_config& config,
                           const std::function<web::http::http_request()>& make,
                           chunk_credentials credentials) {
    throttle_budget throttle(config.Throttle);
    for (;;) {
        result outcome = SendUpload(url, config, make(), credentials);
        if (!outcome.Response) return outcome;
        const auto decision = throttle.Judge(*outcome.Response);
        if (decision.kind == throttle_budget::step::none) return outcome;
        LogThrottling(config, outcome, decision, throttle);
        if (decision.kind == throttle_budget::step::exhausted) return outcome;
        if (config.Sleeper) config.Sleeper(decision.seconds);
        if (StopRaised(config)) return outcome;
    }
}

bool IsLostAnswer(const result& outcome) {
    static const std::wstring kMarker = L"Failed to read HTTP status line";
    return !outcome.Response && outcome.ExceptionMessage.compare(0, kMarker.size(), kMarker) == 0;
}

}  // namespace http
}  // namespace OxelLib
