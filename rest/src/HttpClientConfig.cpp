#include "rest/HttpClientConfig.h"

namespace OxelLib {
namespace http {

http_client_config::http_client_config()
    : Throttle(std::make_shared<const throttle_policy>()), Sleeper(&OxelLib::Pause) {}
http_client_config::~http_client_config() = default;

std::string AuthorizationValue(const http_client_config& config) {
    const std::string scheme = config.AuthorizationScheme == 0 ? "OAuth " : "Bearer ";
    return scheme + (config.OAuthConfig ? config.OAuthConfig->token().access_token() : std::string());
}

void LogNotice(const http_client_config& config, const std::wstring& text) {
    if (config.Log == nullptr) return;
    const std::wstring line = config.ServiceName.empty() ? text : config.ServiceName + L": " + text;
    config.Log->Write(LogEvent::Notice, line.c_str());
}

}  // namespace http
}  // namespace OxelLib
