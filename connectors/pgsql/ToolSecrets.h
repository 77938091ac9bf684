#pragma once
#include <boost/process/environment.hpp>
#include <string>

// Hands the role's password and the SSL key password to a tool without
// putting them on its command line, where every local user could read them:
// the password goes into the child's own environment, the key password
// (which has no environment variable) into a connection service file that
// only this user can read and that lives as long as this object.
class ToolSecrets {
public:
    ToolSecrets(const std::string& password, const std::string& sslPassword);
    ~ToolSecrets();
    ToolSecrets(const ToolSecrets&) = delete;
    ToolSecrets& operator=(const ToolSecrets&) = delete;

    // The plug-in's environment with the secrets' variables added.
    boost::process::environment Environment() const;

private:
    std::string password_;
    std::string serviceFile_;  // empty when no key password is set
};
