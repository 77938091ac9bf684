#include "rest/transport/HttpClientConfig.h"

#include <algorithm>

#include "rest/Chunks.h"
#include "rest/Redirects.h"
#include "rest/transport/Outgoing.h"
#include "rest/transport/SharedConnections.h"

namespace OxelLib {
namespace http {

http_client_config::http_client_config()
    : Throttle(std::make_shared<const throttle_policy>()), Stop(std::make_shared<stop_flag>()) {
    Sleeper = [stop = Stop](double seconds) { OxelLib::Pause(seconds, stop.get()); };
}
http_client_config::~http_client_config() = default;

oauth_token oauth_settings::Token() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

void oauth_settings::SetToken(oauth_token token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(token);
}

bool StopRaised(const http_client_config& config) { return config.Stop && config.Stop->Raised(); }

std::string AuthorizationValue(const http_client_config& config) {
    const std::string scheme = config.AuthorizationScheme == 0 ? "OAuth " : "Bearer ";
    return scheme + (config.OAuthConfig ? config.OAuthConfig->Token().access : std::string());
}

bool CarriesToken(const http_client_config& config, const std::string& address) {
    if (!config.OAuthConfig) return false;
    return std::find(config.TokenOrigins.begin(), config.TokenOrigins.end(), OriginOf(address)) !=
           config.TokenOrigins.end();
}

void SetTokenOrigins(http_client_config& config, const std::vector<std::string>& addresses) {
    config.TokenOrigins.clear();
    for (const std::string& address : addresses) config.TokenOrigins.push_back(OriginOf(address));
}

void ShareConnections(http_client_config& config) {
    config.Connections = std::make_shared<shared_connections>(SdkSettings(config));
    config.UploadConnections = std::make_shared<shared_connections>(UploadSettings(config));
}

void LogNotice(const http_client_config& config, const std::wstring& text) {
    if (config.Log == nullptr) return;
    const std::wstring line = config.ServiceName.empty() ? text : config.ServiceName + L": " + text;
    config.Log->Write(LogEvent::Notice, line.c_str());
}

}  // namespace http
}  // namespace OxelLib
