// A certificate authority that exists for one test run only, made with the
// openssl command line. Two instances are unrelated, so a second one serves
// as the "untrusted" CA in negative tests.
#pragma once

#include <string>

#include "child_process.h"

namespace testsupport {

struct ServerCert {
    std::string certFile;  // PEM
    std::string keyFile;   // PEM, unencrypted
};

class ThrowawayCa {
public:
    explicit ThrowawayCa(const std::string& commonName = "Throwaway Test CA");

    // PEM file to trust on the client side.
    const std::string& certFile() const { return certFile_; }

    // A leaf certificate for 127.0.0.1 and localhost, signed by this CA.
    ServerCert issueServerCert(const std::string& name = "server");

    // Makes the plug-ins of this process trust this CA: through
    // SSL_CERT_FILE naming it alone, or, when OXEL_TEST_DEFAULT_STORE is set
    // in the environment, through the system's default store (read as in
    // production) plus a hashed folder holding it (SSL_CERT_DIR).
    void trustInPlugins();

private:
    void openssl(const std::vector<std::string>& args);

    TempDir dir_{"throwaway-ca-"};
    std::string certFile_;
    std::string keyFile_;
};

}  // namespace testsupport
