#include "throwaway_ca.h"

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

void ThrowawayCa::openssl(const std::vector<std::string>& args) {
    const RunResult r = runProgram(concat({"openssl"}, args));
    if (r.exitCode != 0) {
        throw std::runtime_error("openssl " + args.front() + " failed:\n" + r.output);
    }
}

}  // namespace testsupport
