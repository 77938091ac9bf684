#pragma once
#include <mutex>
#include <stdexcept>
#include <string>

#include "rest/transport/HttpClientConfig.h"

namespace OxelLib {
namespace http {

// A refresh-token grant that gave no token. The text says why and never
// holds a token. `Refused()`: the token endpoint answered and refused the
// token, as opposed to a failure on the way there.
class token_grant_error : public std::runtime_error {
public:
    explicit token_grant_error(const std::string& what, bool refused = false)
        : std::runtime_error(what), refused_(refused) {}
    bool Refused() const { return refused_; }

private:
    bool refused_;
};

// Renews the access token of `config.OAuthConfig` from `refreshToken` with
// the OAuth refresh-token grant, sent like every other request: through a
// client made from `config` (its proxy, time-out, retries and throttling),
// without an Authorization header of its own. Afterwards the configuration's
// token holds the new access token and the answer's refresh token, or
// `refreshToken` when the answer has none (services need not rotate it).
// Throws token_grant_error.
void RenewAccessToken(const http_client_config& config, const std::string& refreshToken);

// Writes the refresh token that the configuration holds to the link's
// "Password" when it is not empty and differs from `stored`, the value read
// before the renewal: an answer without a refresh token must not erase the
// stored one, and an unchanged one is not written again.
void StoreRefreshToken(const http_client_config& config, const std::string& stored);

// Held from reading the stored refresh token until the renewed one is
// stored. Several storage objects of one link (the host's parallel
// transfers) renew on their own; where the service rotates refresh tokens,
// each grant retires the token presented, so an object must present the
// token the last renewal stored, never the one it read when it was made.
std::mutex& RenewalLock();

}  // namespace http
}  // namespace OxelLib
