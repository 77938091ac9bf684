#include "rest/TokenGrant.h"

#include <vector>

#include <cpprest/asyncrt_utils.h>

#include "OxelLib/Strings.h"
#include "rest/HttpClient.h"
#include "rest/transport/AnswerBody.h"

namespace OxelLib {
namespace http {
namespace {

using web::uri;

// Client authentication as RFC 6749 2.3.1 has it: both parts form-encoded,
// then HTTP Basic.
std::string BasicCredentials(const std::string& id, const std::string& secret) {
    const std::string pair = uri::encode_data_string(id) + ":" + uri::encode_data_string(secret);
    return "Basic " + utility::conversions::to_base64(std::vector<unsigned char>(pair.begin(), pair.end()));
}

std::string GrantForm(const std::string& refreshToken, const std::string& scope) {
    std::string form = "grant_type=refresh_token&refresh_token=" + uri::encode_data_string(refreshToken);
    if (!scope.empty()) form += "&scope=" + uri::encode_data_string(scope);
    return form;
}

std::string StringField(const web::json::value& body, const char* name) {
    return body.is_object() && body.has_string_field(name) ? body.at(name).as_string() : std::string();
}

// "status code 400: invalid_grant, <description>" from the OAuth error body.
std::string RefusalText(web::http::http_response& response) {
    std::string text = "token renewal refused, status code " + std::to_string(response.status_code());
    // Without a JSON body the status alone has to do.
    const web::json::value body = BodyJson(response);
    const std::string error = StringField(body, "error");
    const std::string description = StringField(body, "error_description");
    if (!error.empty()) text += ": " + error;
    if (!description.empty()) text += (error.empty() ? ": " : ", ") + description;
    return text;
}

web::http::oauth2::experimental::oauth2_token TokenFromAnswer(web::http::http_response& response,
                                                               const std::string& sentRefreshToken) {
    const web::json::value body = BodyJson(response);
    if (body.is_null()) throw token_grant_error("the token answer is not JSON");
    const std::string access = StringField(body, "access_token");
    if (access.empty()) throw token_grant_error("the token answer holds no access token");
    web::http::oauth2::experimental::oauth2_token token(access);
    const std::string refresh = StringField(body, "refresh_token");
    token.set_refresh_token(refresh.empty() ? sentRefreshToken : refresh);
    const std::string type = StringField(body, "token_type");
    token.set_token_type(type.empty() ? "bearer" : type);
    const std::string scope = StringField(body, "scope");
    if (!scope.empty()) token.set_scope(scope);
    if (body.has_number_field("expires_in")) token.set_expires_in(body.at("expires_in").as_number().to_int64());
    return token;
}

}  // namespace

void RenewAccessToken(const http_client_config& config, const std::string& refreshToken) {
    auto& oauth = *config.OAuthConfig;
    http_client_config grantConfig = config;
    // The grant carries the client's credentials, not an access token, and
    // a 401 of the token endpoint must not start another grant.
    grantConfig.OAuthConfig.reset();
    http_client client(oauth.token_endpoint(), grantConfig);
    web::http::http_request request(web::http::methods::POST);
    request.headers().add(web::http::header_names::authorization,
                          BasicCredentials(oauth.client_key(), oauth.client_secret()));
    const auto form = std::make_shared<text_body_preparation>(GrantForm(refreshToken, oauth.scope()),
                                                              "application/x-www-form-urlencoded");
    result outcome = client.Send(request, form);
    if (!outcome.Response) {
        throw token_grant_error("token renewal failed due to network error. " +
                                strings::WstrToUTF8(outcome.ExceptionMessage));
    }
    const web::http::status_code status = outcome.Response->status_code();
    if (status != web::http::status_codes::OK) {
        throw token_grant_error(RefusalText(*outcome.Response), status == web::http::status_codes::BadRequest ||
                                                                    status == web::http::status_codes::Unauthorized);
    }
    oauth.set_token(TokenFromAnswer(*outcome.Response, refreshToken));
}

std::mutex& RenewalLock() {
    static std::mutex lock;
    return lock;
}

void StoreRefreshToken(const http_client_config& config, const std::string& stored) {
    if (!config.OAuthConfig || config.Link == nullptr) return;
    const std::string held = config.OAuthConfig->token().refresh_token();
    if (held.empty() || held == stored) return;
    config.Link->SetValue(L"Password", strings::UTF8toWstr(held));
}

}  // namespace http
}  // namespace OxelLib
