#include "rest/transport/Outgoing.h"

#include <stdexcept>

#include <cpprest/filestream.h>
#include <cpprest/rawptrstream.h>

#include "rest/Chunks.h"

namespace OxelLib {
namespace http {

outgoing::outgoing(const request& what) : request_(what.Method()) {
    if (!what.Target().Text().empty()) request_.set_request_uri(what.Target().Text());
    auto& headers = request_.headers();
    for (const auto& [name, value] : what.Headers()) {
        // A value from outside (a token, a name) must not start a header
        // or a body of its own, nor a name end early.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            throw std::invalid_argument("a header of the request holds a line break (or its name a colon)");
        }
        headers.add(name, value);
    }
    const request_body& body = what.Body();
    switch (body.what) {
        case request_body::kind::none:
            break;
        case request_body::kind::text:
            request_.set_body(body.text, body.contentType);
            break;
        case request_body::kind::chunk: {
            // Read in place: the chunk stays where it is until the answer.
            concurrency::streams::rawptr_buffer<std::uint8_t> bytes(body.chunk.data, body.chunk.size);
            request_.set_body(concurrency::streams::istream(bytes), static_cast<utility::size64_t>(body.chunk.size),
                              body.contentType);
            break;
        }
        case request_body::kind::file:
            file_ = concurrency::streams::file_stream<std::uint8_t>::open_istream(body.path).get();
            request_.set_body(file_, body.contentType);
            break;
    }
}

outgoing::~outgoing() {
    if (!file_.is_valid()) return;
    try {
        file_.close().wait();
    } catch (...) {
        // Closing a stream that was read is nothing to fail over.
    }
}

web::http::client::http_client_config SdkSettings(const http_client_config& config) {
    web::http::client::http_client_config settings;
    settings.set_timeout(config.Timeout);
    settings.set_chunksize(config.PieceSize);
    settings.set_max_redirects(config.MaxRedirects);
    settings.set_validate_certificates(config.ValidateCertificates);
    if (!config.ProxyAddress.empty()) {
        web::web_proxy proxy{web::uri(config.ProxyAddress)};
        if (!config.ProxyUser.empty() && !config.ProxyPassword.empty()) {
            proxy.set_credentials(web::credentials(config.ProxyUser, config.ProxyPassword));
        }
        settings.set_proxy(proxy);
    }
    return settings;
}

web::http::client::http_client_config UploadSettings(const http_client_config& config) {
    web::http::client::http_client_config settings = SdkSettings(config);
    settings.set_max_redirects(0);
    settings.set_chunksize(kUploadPieceSize);
    return settings;
}

}  // namespace http
}  // namespace OxelLib
