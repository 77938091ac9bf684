#include "rest/Chunks.h"

#include <cpprest/filestream.h>
#include <cpprest/http_client.h>
#include <cpprest/rawptrstream.h>

#include "OxelLib/Strings.h"
#include "rest/HttpClient.h"
#include "rest/transport/OnceOnlyBody.h"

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
    if (credentials == chunk_credentials::token && CarriesToken(config, web::uri(url))) {
        request.headers().remove(web::http::header_names::authorization);
        request.headers().add(web::http::header_names::authorization, AuthorizationValue(config));
    }
    const bool shared = config.UploadConnections && config.UploadConnections->Serves(settings);
    sent_once sent;
    if (shared) {
        sent = SendShared(*config.UploadConnections, web::uri(url), request);
    } else {
        web::http::client::http_client client(web::uri(url), settings);
        sent = SendOnce(client, request);
    }
    result outcome;
    if (sent.answer) {
        outcome.Response = std::make_shared<web::http::http_response>(std::move(*sent.answer));
    } else {
        outcome.SetFailure(sent.failure);
    }
    return outcome;
}

result SendFileUpload(const std::string& url, const http_client_config& config, const web::http::method& method,
                      const std::string& path, chunk_credentials credentials) {
    concurrency::streams::istream body;
    result outcome;
    try {
        body = concurrency::streams::file_stream<std::uint8_t>::open_istream(path).get();
        web::http::http_request request(method);
        request.set_body(body, "application/octet-stream");
        outcome = SendUpload(url, config, request, credentials);
    } catch (const std::exception& e) {
        outcome.SetExceptionMessage(strings::UTF8toWstr(e.what()));
    }
    if (body.is_valid()) body.close().wait();
    return outcome;
}

bool IsLostAnswer(const result& outcome) { return !outcome.Response && outcome.Failure == failure_kind::lost_answer; }

}  // namespace http
}  // namespace OxelLib
