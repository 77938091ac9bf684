#include <stdexcept>

#include "OxelLib/Strings.h"
#include "frame/LinkSettings.h"
#include "rest/CloudStorage.h"
#include "rest/StopAwarePause.h"
#include "rest/TokenGrant.h"

namespace {

constexpr std::size_t kTransferPieceSize = 1 << 20;

}  // namespace

CloudStorage::CloudStorage(ILog* log, ILink* link, const CloudServiceValues& values)
    : PluginBase(log), link_(link), errorText_(values.errorText) {
    config_.AuthorizationScheme = 1;
    config_.Link = link_;
    config_.Log = log_;
    config_.ServiceName = values.serviceName;
    config_.RetryStrategy = std::make_shared<const OxelLib::http::retry_strategy>(values.trials);
    if (values.throttle) config_.Throttle = values.throttle;
    config_.Timeout = values.timeout;
    // The SDK moves bodies in pieces of this size; its 64 KiB default costs
    // a thread hand-off into the download buffer per 64 KiB of a restore.
    config_.PieceSize = kTransferPieceSize;
    // The SDK would follow a redirect with the token in the header, to
    // whatever host it names; downloads follow redirects themselves.
    config_.MaxRedirects = 0;
    if (values.readsProxy) UseProxyFromLink();
    // Every request of this object, the token's included, shares the
    // kept-alive connections to its host.
    OxelLib::http::ShareConnections(config_);
    // Last: the token request goes out like any other, through the proxy
    // and with the retries set above.
    RestoreToken(values);
}

CloudStorage::~CloudStorage() = default;

std::string CloudStorage::GetValueFromLink(const char* key) const { return ::GetValueFromLink(link_, key); }

void CloudStorage::SetValueToLink(const char* key, const std::string& value) const {
    ::SetValueToLink(link_, key, value);
}

void CloudStorage::UseProxyFromLink() {
    const std::string server = GetValueFromLink("ProxyServer");
    if (server.empty()) return;
    const std::string port = GetValueFromLink("ProxyPort");
    config_.ProxyAddress = "http://" + server + (port.empty() ? std::string() : ":" + port);
    config_.ProxyUser = GetValueFromLink("ProxyUser");
    config_.ProxyPassword = GetValueFromLink("ProxyPassword");
}

void CloudStorage::RestoreToken(const CloudServiceValues& values) {
    // Read and renewed under the lock that every renewal of this plug-in
    // takes: the token is read once the last renewal has stored its own.
    const std::lock_guard<std::mutex> renewing(OxelLib::http::RenewalLock());
    const std::string stored = GetValueFromLink("Password");
    if (stored.empty()) return;
    auto oauth = std::make_shared<OxelLib::http::oauth_settings>();
    oauth->clientId = values.clientId;
    oauth->clientSecret = values.clientSecret;
    oauth->authorizationEndpoint = values.authorizationEndpoint;
    oauth->tokenEndpoint = values.tokenEndpoint;
    oauth->scope = values.scope;
    OxelLib::http::oauth_token token;
    token.refresh = stored;
    oauth->SetToken(token);
    config_.AuthorizationScheme = values.authorizationScheme;
    config_.OAuthConfig = std::move(oauth);
    // Fetched before the first request; the value may be an access token.
    config_.StoredTokenMayBeAccessToken = values.tokenMode == TokenMode::RenewWhenNeeded;
    if (values.tokenMode == TokenMode::RenewWhenNeeded) return;
    try {
        OxelLib::http::RenewAccessToken(config_, stored);
    } catch (const std::exception& e) {
        // The host expects the entry point to fail this way; the text tells
        // the user why.
        throw std::runtime_error(OxelLib::strings::WstrToUTF8(values.serviceName) + ": " + e.what());
    }
    if (values.tokenMode == TokenMode::RenewAndStore) OxelLib::http::StoreRefreshToken(config_, stored);
}

void CloudStorage::TokenBelongsTo(std::initializer_list<std::string> addresses) {
    OxelLib::http::SetTokenOrigins(config_, std::vector<std::string>(addresses));
}

OxelLib::http::http_client CloudStorage::MakeClient(const std::string& baseAddress) const {
    return OxelLib::http::http_client(baseAddress, config_);
}

bool CloudStorage::Pause(double seconds) const { return OxelLib::http::PauseUnlessStopped(config_, seconds); }

unsigned long CloudStorage::GetBackoffTime(unsigned long attempt) const {
    return config_.RetryStrategy ? config_.RetryStrategy->GetBackoffTime(attempt) : 0;
}
