#pragma once
#include <string>

#include "BackupFormat.h"
#include "frame/HostInterfaces.h"

// Connection settings as the host's link gives them (narrow UTF-8 text).
struct PgSettings {
    std::wstring linkModifTime;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string sslMode;
    std::string rootCertificate;
    std::string clientCertificate;
    std::string clientCertificateKey;
    std::string sslPassword;
    BackupFormat format = BackupFormat::Plain;
};

// Takes the link's values over only when "LinkModifTime" is readable and
// differs from the one taken last; empty values never clear a setting.
void ReloadSettings(ILink* link, PgSettings& settings);
