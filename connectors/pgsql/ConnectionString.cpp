#include "ConnectionString.h"

namespace {

const char* const kMask = "******";

void Append(std::string& out, const char* keyword, const std::string& value) {
    out += keyword;
    out += QuoteConnectionValue(value);
}

}  // namespace

std::string QuoteConnectionValue(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string BuildConnectionString(const PgSettings& settings, const std::string& database, Secrets secrets) {
    std::string out;
    Append(out, "dbname=", database);
    Append(out, " host = ", settings.host);
    Append(out, " port = ", settings.port);
    Append(out, " user = ", settings.user);
    if (secrets != Secrets::Omit) {
        Append(out, " password = ", secrets == Secrets::Mask ? kMask : settings.password);
    }
    Append(out, " sslmode = ", settings.sslMode);
    if (!settings.rootCertificate.empty()) Append(out, " sslrootcert = ", settings.rootCertificate);
    if (!settings.clientCertificate.empty()) Append(out, " sslcert = ", settings.clientCertificate);
    if (!settings.clientCertificateKey.empty()) Append(out, " sslkey = ", settings.clientCertificateKey);
    if (!settings.sslPassword.empty() && secrets != Secrets::Omit) {
        Append(out, " sslpassword = ", secrets == Secrets::Mask ? kMask : settings.sslPassword);
    }
    // A server that accepts and never answers must not hold an operation for
    // ever; names must arrive as UTF-8 whatever the database's encoding; a
    // locked table must fail a statement rather than block it without end.
    Append(out, " connect_timeout = ", std::to_string(settings.connectTimeoutSeconds));
    Append(out, " client_encoding = ", "UTF8");
    Append(out, " options = ", "-c lock_timeout=" + std::to_string(settings.lockTimeoutMilliseconds));
    return out;
}
