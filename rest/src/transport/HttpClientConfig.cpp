#include "rest/transport/HttpClientConfig.h"

#include <algorithm>

#include "rest/Chunks.h"
#include "rest/Redirects.h"

namespace OxelLib {
namespace http {

http_client_config::http_client_config()
    : Throttle(std::make_shared<const throttle_policy>()), Stop(std::make_shared<stop_flag>()) {
    Sleeper = [stop = Stop](double seconds) { OxelLib::Pause(seconds, stop.get()); };
}
http_client_config::~http_client_config() = default;

bool StopRaised(const http_client_config& config) { return config.Stop && config.Stop->Raised(); }

std::string AuthorizationValue(const http_client_config& config) {
    const std::string scheme = config.AuthorizationScheme == 0 ? "OAuth " : "Bearer ";
    return scheme + (config.OAuthConfig ? config.OAuthConfig->token().access_token() : std::string());
}

bool CarriesToken(const http_client_config& config, const web::uri& address) {
    if (!config.OAuthConfig) return false;
    return std::find(config.TokenOrigins.begin(), config.TokenOrigins.end(), OriginOf(address)) !=
           config.TokenOrigins.end();
}

void SetTokenOrigins(http_client_config& config, const std::vector<std::string>& addresses) {
    config.TokenOrigins.clear();
    for (const std::string& address : addresses) config.TokenOrigins.push_back(OriginOf(web::uri(address)));
}

void ShareConnections(http_client_config& config) {
    config.Connections = std::make_shared<shared_connections>(config);
    web::http::client::http_client_config uploads = config;
    uploads.set_max_redirects(0);
    uploads.set_chunksize(kUploadPieceSize);
    config.UploadConnections = std::make_shared<shared_connections>(uploads);
}

void LogNotice(const http_client_config& config, const std::wstring& text) {
    if (config.Log == nullptr) return;
    const std::wstring line = config.ServiceName.empty() ? text : config.ServiceName + L": " + text;
    config.Log->Write(LogEvent::Notice, line.c_str());
}

}  // namespace http
}  // namespace OxelLib
