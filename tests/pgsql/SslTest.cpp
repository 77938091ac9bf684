// SSL settings against the throwaway server and its throwaway CA, and values
// in the connection string that try to act as parameters.
#include <gtest/gtest.h>

#include "PgTestSupport.h"

namespace {

using pgtest::Settings;
using pgtest::Wide;

struct SslCase {
    const char* name;
    bool certRole;
    Settings settings;
    int expected;
    const wchar_t* logFragment;  // expected in the log on failure
};

Settings ClientCertificate(const std::string& keyPassword) {
    const ThrowawayCluster& c = Cluster();
    return {{L"User", Wide(ThrowawayCluster::CertUser())},
            {L"ClientCertificate", Wide(c.ClientCertFile())},
            {L"ClientCertificateKey", Wide(c.ClientKeyFile())},
            {L"SSLPassword", Wide(keyPassword)}};
}

std::vector<SslCase> Cases() {
    const ThrowawayCluster& c = Cluster();
    const Settings verifyFull = {{L"SSLMode", L"verify-full"}, {L"RootCertificate", Wide(c.CaFile())}};
    auto with = [](Settings base, const Settings& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    return {
        {"VerifyFullWithCa", false, verifyFull, Result::Success, nullptr},
        {"VerifyCaWithCa", false, {{L"SSLMode", L"verify-ca"}, {L"RootCertificate", Wide(c.CaFile())}},
         Result::Success, nullptr},
        {"VerifyFullWithWrongRoot", false,
         {{L"SSLMode", L"verify-full"}, {L"RootCertificate", Wide(c.ClientCertFile())}}, Result::Failure,
         L"certificate verify failed"},
        {"ClientCertificateWithKeyPassword", true, with(verifyFull, ClientCertificate(c.ClientKeyPassword())),
         Result::Success, nullptr},
        {"ClientCertificateWrongKeyPassword", true, with(verifyFull, ClientCertificate("wrong")), Result::Failure,
         L"private key"},
        {"CertificateRoleWithoutCertificate", true, with(verifyFull, {{L"User", Wide(ThrowawayCluster::CertUser())}}),
         Result::Failure, L"certificate"},
        {"CertificateRoleWithoutSsl", true, with(ClientCertificate(c.ClientKeyPassword()), {{L"SSLMode", L"disable"}}),
         Result::Failure, L"rejects connection"},
    };
}

TEST(Ssl, SettingsAgainstTheThrowawayServer) {
    for (const SslCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        pgtest::Connector connector(c.settings);
        std::list<CFileInfo> entries;
        EXPECT_EQ(connector->GetListing(L"", entries), c.expected) << connector.log.All();
        if (c.logFragment != nullptr) {
            EXPECT_TRUE(connector.log.Contains(c.logFragment)) << connector.log.All();
        }
        if (c.expected == Result::Success) {
            EXPECT_FALSE(entries.empty());
        }
    }
}

// Were values spliced in unquoted, a later "port" would win and the attempt
// would go elsewhere; quoted, the server itself rejects the odd values.
TEST(ConnectionValues, QuotesCannotAddParameters) {
    pgtest::Connector crafted({{L"Password", Wide(Cluster().Password() + "' port='1")}});
    std::list<CFileInfo> entries;
    EXPECT_EQ(crafted->GetListing(L"", entries), Result::Failure);
    EXPECT_TRUE(crafted.log.Contains(L"password authentication failed")) << crafted.log.All();

    pgtest::Connector plain;
    EXPECT_EQ(plain->GetListing(L"postgres' port='1", entries), Result::Failure);
    EXPECT_TRUE(plain.log.Contains(L"database \"postgres' port='1\" does not exist")) << plain.log.All();
}

}  // namespace
