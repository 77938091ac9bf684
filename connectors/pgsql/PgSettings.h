#pragma once
#include <string>
#include <vector>

#include "BackupFormat.h"
#include "frame/HostInterfaces.h"

// Connection settings as the host's link gives them (narrow UTF-8 text).
struct PgSettings {
    static constexpr int kDefaultConnectTimeoutSeconds = 30;
    static constexpr long kDefaultLockTimeoutMilliseconds = 60000;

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
    // How long a connection attempt may take; 0 waits for ever.
    int connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    // How long a statement or a dump may wait for a table lock; 0 waits for ever.
    long lockTimeoutMilliseconds = kDefaultLockTimeoutMilliseconds;
    // Absolute folder of pg_dump and pg_restore; empty: look them up.
    std::string toolFolder;
    // The role a restore runs as (SET ROLE); empty: the link's own role.
    std::string restoreRole;
    // A dump that a restore would refuse only warns instead of failing.
    bool backupCheckWarns = false;
};

// Takes the link's values over only when "LinkModifTime" is readable and
// differs from the one taken last; empty values never clear a setting.
// Returns one line for every value that was not understood and left alone.
std::vector<std::wstring> ReloadSettings(ILink* link, PgSettings& settings);
