#include "throwaway_ca.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

// EC keys: generated in milliseconds, unlike RSA.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

ThrowawayCa::ThrowawayCa(const std::string& commonName)
    : certFile_(dir_.file("ca.pem")), keyFile_(dir_.file("ca.key")) {
    openssl(concat({"req", "-x509"}, concat(kNewKey, {
        "-keyout", keyFile_, "-out", certFile_, "-days", "2", "-subj", "/CN=" + commonName,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign"})));
}

ServerCert ThrowawayCa::issueServerCert(const std::string& name) {
    ServerCert out{dir_.file(name + ".pem"), dir_.file(name + ".key")};
    const std::string csr = dir_.file(name + ".csr");
    const std::string ext = dir_.file(name + ".ext");
    {
        std::ofstream f(ext);
        f << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
             "basicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\n"
             "extendedKeyUsage=serverAuth\n";
    }
    openssl(concat({"req"}, concat(kNewKey, {"-keyout", out.keyFile, "-out", csr,
                                              "-subj", "/CN=127.0.0.1"})));
    openssl({"x509", "-req", "-in", csr, "-CA", certFile_, "-CAkey", keyFile_,
             "-CAcreateserial", "-out", out.certFile, "-days", "2", "-extfile", ext});
    return out;
}

void ThrowawayCa::trustInPlugins() {
    const char* wanted = ::getenv("OXEL_TEST_DEFAULT_STORE");
    if (wanted == nullptr || *wanted == '\0') {
        ::setenv("SSL_CERT_FILE", certFile_.c_str(), 1);
        return;
    }
    const std::string folder = dir_.file("hashed");
    const RunResult made = runProgram({"mkdir", "-p", folder});
    if (made.exitCode != 0) throw std::runtime_error("mkdir failed:\n" + made.output);
    {
        std::ifstream in(certFile_, std::ios::binary);
        std::ofstream out(folder + "/ca.pem", std::ios::binary);
        out << in.rdbuf();
    }
    openssl({"rehash", folder});
    ::unsetenv("SSL_CERT_FILE");
    ::setenv("SSL_CERT_DIR", folder.c_str(), 1);
}

void ThrowawayCa::openssl(const std::vector<std::string>& args) {
    const RunResult r = runProgram(concat({"openssl"}, args));
    if (r.exitCode != 0) {
        throw std::runtime_error("openssl " + args.front() + " failed:\n" + r.output);
    }
}

}  // namespace testsupport
