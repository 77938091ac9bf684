#include "rest/TokenGrant.h"

#include <vector>

#include <cpprest/asyncrt_utils.h>

#include "OxelLib/Strings.h"
#include "rest/HttpClient.h"
#include "rest/Request.h"

namespace OxelLib {
namespace http {
namespace {

// Client authentication as RFC 6749 2.3.1 has it: both parts form-encoded,
// then HTTP Basic.
std::string BasicCredentials(const std::string& id, const std::string& secret) {
    const std::string pair = EncodeDataString(id) + ":" + EncodeDataString(secret);
    return "Basic " + utility::conversions::to_base64(std::vector<unsigned char>(pair.begin(), pair.end()));
}

std::string GrantForm(const std::string& refreshToken, const std::string& scope) {
    std::string form = "grant_type=refresh_token&refresh_token=" + EncodeDataString(refreshToken);
    if (!scope.empty()) form += "&scope=" + EncodeDataString(scope);
    return form;
}

std::string StringField(const json::value& body, const char* name) {
    return body.HasString(name) ? body.At(name).AsString() : std::string();
}

// "status code 400: invalid_grant, <description>" from the OAuth error body.
std::string RefusalText(const result& outcome) {
    std::string text = "token renewal refused, status code " + std::to_string(outcome.StatusCode());
    // Without a JSON body the status alone has to do.
    const json::value body = outcome.Json();
    const std::string error = StringField(body, "error");
    const std::string description = StringField(body, "error_description");
    if (!error.empty()) text += ": " + error;
    if (!description.empty()) text += (error.empty() ? ": " : ", ") + description;
    return text;
}

oauth_token TokenFromAnswer(const result& outcome, const std::string& sentRefreshToken) {
    const json::value body = outcome.Json();
    if (body.IsNull()) throw token_grant_error("the token answer is not JSON");
    oauth_token token;
    token.access = StringField(body, "access_token");
    if (token.access.empty()) throw token_grant_error("the token answer holds no access token");
    const std::string refresh = StringField(body, "refresh_token");
    token.refresh = refresh.empty() ? sentRefreshToken : refresh;
    const std::string type = StringField(body, "token_type");
    token.type = type.empty() ? "bearer" : type;
    token.scope = StringField(body, "scope");
    if (body.HasNumber("expires_in")) token.expiresIn = static_cast<std::int64_t>(body.At("expires_in").AsDouble());
    return token;
}

}  // namespace

void RenewAccessToken(const http_client_config& config, const std::string& refreshToken) {
    auto& oauth = *config.OAuthConfig;
    http_client_config grantConfig = config;
    // The grant carries the client's credentials, not an access token, and
    // a 401 of the token endpoint must not start another grant.
    grantConfig.OAuthConfig.reset();
    http_client client(oauth.tokenEndpoint, grantConfig);
    request grant(methods::POST);
    grant.SetHeader("Authorization", BasicCredentials(oauth.clientId, oauth.clientSecret));
    grant.SetTextBody(GrantForm(refreshToken, oauth.scope), "application/x-www-form-urlencoded");
    result outcome = client.Send(grant);
    if (!outcome.Response) {
        throw token_grant_error("token renewal failed due to network error. " +
                                strings::WstrToUTF8(outcome.ExceptionMessage));
    }
    const status_code status = outcome.StatusCode();
    if (status != status_codes::OK) {
        throw token_grant_error(RefusalText(outcome),
                                status == status_codes::BadRequest || status == status_codes::Unauthorized);
    }
    oauth.SetToken(TokenFromAnswer(outcome, refreshToken));
}

std::mutex& RenewalLock() {
    static std::mutex lock;
    return lock;
}

void StoreRefreshToken(const http_client_config& config, const std::string& stored) {
    if (!config.OAuthConfig || config.Link == nullptr) return;
    const std::string held = config.OAuthConfig->Token().refresh;
    if (held.empty() || held == stored) return;
    config.Link->SetValue(L"Password", strings::UTF8toWstr(held));
}

}  // namespace http
}  // namespace OxelLib
