#include "rest/Chunks.h"

#include <cpprest/http_client.h>

#include "OxelLib/Strings.h"
#include "rest/HttpClient.h"
#include "rest/transport/Answer.h"
#include "rest/transport/OnceOnlyBody.h"
#include "rest/transport/Outgoing.h"
#include "rest/transport/SharedConnections.h"

namespace OxelLib {
namespace http {
std::string ContentRange(std::uint64_t first, std::uint64_t size, std::optional<std::uint64_t> total) {
    const std::string of = "/" + (total ? std::to_string(*total) : std::string("*"));
    if (size == 0) return "bytes *" + of;
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + size - 1) + of;
}

result SendUpload(const std::string& url, const http_client_config& config, request what,
                  chunk_credentials credentials) {
    const web::http::client::http_client_config settings = UploadSettings(config);
    if (credentials == chunk_credentials::token && CarriesToken(config, url)) {
        what.SetHeader("Authorization", AuthorizationValue(config));
    }
    result outcome;
    try {
        outgoing sent(what);
        const bool shared = config.UploadConnections && config.UploadConnections->Serves(settings);
        sent_once once;
        if (shared) {
            once = SendShared(*config.UploadConnections, web::uri(url), sent.Sdk());
        } else {
            web::http::client::http_client client(web::uri(url), settings);
            once = SendOnce(client, sent.Sdk());
        }
        if (once.answer) {
            outcome.Response = std::make_shared<answer>(std::move(*once.answer));
        } else {
            outcome.SetFailure(once.failure);
        }
    } catch (const std::exception& e) {
        // A body whose file cannot be opened, an address that is none.
        outcome.SetExceptionMessage(strings::UTF8toWstr(e.what()));
    }
    return outcome;
}

result SendFileUpload(const std::string& url, const http_client_config& config, const method& verb,
                      const std::string& path, chunk_credentials credentials) {
    request what(verb);
    what.SetFileBody(path);
    return SendUpload(url, config, what, credentials);
}

bool IsLostAnswer(const result& outcome) { return !outcome.Response && outcome.Failure == failure_kind::lost_answer; }

}  // namespace http
}  // namespace OxelLib
