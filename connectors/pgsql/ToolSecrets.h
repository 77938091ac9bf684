#pragma once
#include <boost/process/environment.hpp>
#include <string>
#include <vector>

// Hands the role's password and the SSL key password to a tool without
// putting them on its command line, where every local user could read
// them, or on a disk: the password goes into the child's own environment,
// the key password (which has no environment variable) into a connection
// service file that lives in memory only (an anonymous file the tool
// inherits), so that nothing of it stays behind when the host is killed.
class ToolSecrets {
public:
    ToolSecrets(const std::string& password, const std::string& sslPassword);
    ~ToolSecrets();
    ToolSecrets(const ToolSecrets&) = delete;
    ToolSecrets& operator=(const ToolSecrets&) = delete;

    // The plug-in's environment with the secrets' variables added.
    boost::process::environment Environment() const;
    // The descriptors the tool must inherit.
    std::vector<int> Inherited() const;

private:
    std::string password_;
    int serviceFile_ = -1;  // the anonymous file; -1 when no key password is set
};
