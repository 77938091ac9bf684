#include <stdexcept>

#include <cpprest/oauth2.h>

#include "OxelLib/Strings.h"
#include "frame/LinkSettings.h"
#include "rest/CloudStorage.h"
#include "rest/StopAwarePause.h"
#include "rest/TokenGrant.h"

namespace {

// Where the stored refresh token was once issued to; the token grant
// sends it along.
const char* const kRedirectAddress = "http://127.0.0.1:8090";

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
    config_.set_timeout(values.timeout);
    // The SDK moves bodies in pieces of this size; its 64 KiB default costs
    // a thread hand-off into the download buffer per 64 KiB of a restore.
    config_.set_chunksize(kTransferPieceSize);
    // The SDK would follow a redirect with the token in the header, to
    // whatever host it names; downloads follow redirects themselves.
    config_.set_max_redirects(0);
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
    web::uri_builder address;
    address.set_scheme("http");
    address.set_host(server);
    const std::string port = GetValueFromLink("ProxyPort");
    if (!port.empty()) address.set_port(port);
    web::web_proxy proxy(address.to_uri());
    const std::string user = GetValueFromLink("ProxyUser");
    const std::string password = GetValueFromLink("ProxyPassword");
    if (!user.empty() && !password.empty()) proxy.set_credentials(web::credentials(user, password));
    config_.set_proxy(proxy);
}

void CloudStorage::RestoreToken(const CloudServiceValues& values) {
    // Read and renewed under the lock that every renewal of this plug-in
    // takes: the token is read once the last renewal has stored its own.
    const std::lock_guard<std::mutex> renewing(OxelLib::http::RenewalLock());
    const std::string stored = GetValueFromLink("Password");
    if (stored.empty()) return;
    auto oauth = std::make_shared<web::http::oauth2::experimental::oauth2_config>(
        values.clientId, values.clientSecret, values.authorizationEndpoint, values.tokenEndpoint, kRedirectAddress,
        values.scope, std::string());
    auto token = oauth->token();
    token.set_refresh_token(stored);
    oauth->set_token(token);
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
