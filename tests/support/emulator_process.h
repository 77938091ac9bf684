// Starts the Python cloud-service emulators (tests/emulators) as child
// processes and drives their /_control/ interface.
//
// Include <gtest/gtest.h> before this header: cpprest defines a U() macro
// that breaks gtest headers parsed after it.
#pragma once

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "throwaway_ca.h"

namespace testsupport {

struct EmulatorOptions {
    std::string sourceDir;             // repository root (holds tests/emulators)
    std::string service = "yadisk";
    ThrowawayCa* tls = nullptr;        // serve HTTPS with a cert from this CA
    std::string originHost;            // --origin-host; empty = request Host
    std::chrono::milliseconds startTimeout{15000};
    // A CA the plug-ins do not trust: the emulator can show a certificate of
    // it on request (presentUntrustedCertificate). Needs `tls`.
    ThrowawayCa* untrustedTls = nullptr;
};

using Bytes = std::vector<unsigned char>;

// Bytes the emulator makes for {"size", "seed"}: SHAKE-256 of "seed:<seed>".
Bytes generatedBytes(std::size_t size, const std::string& seed);
std::string sha256Hex(const Bytes& data);

// A fault rule of the emulator (queueFault): `action` on requests of
// `method` whose path matches `pathRegex`, `count` times (-1: always) after
// `skip` good ones.
web::json::value Fault(const std::string& method, const std::string& pathRegex, const std::string& action,
                       int status = 0, int count = 1, int skip = 0);

class EmulatorProcess {
public:
    explicit EmulatorProcess(EmulatorOptions options);
    EmulatorProcess(const std::string& sourceDir, const std::string& service,
                    ThrowawayCa* tls = nullptr);
    ~EmulatorProcess();

    int port() const { return port_; }
    std::string origin() const;  // e.g. "https://127.0.0.1:40123"
    bool tls() const { return !caFile_.empty(); }
    const std::string& caFile() const { return caFile_; }
    // Client settings that trust the emulator's CA (if any).
    web::http::client::http_client_config clientConfig() const;
    std::string log() const { return child_->log(); }

    // Raw control call: `what` is the part after /_control/, may carry a query.
    web::json::value control(const web::http::method& method, const std::string& what,
                             const web::json::value& body = web::json::value::null());

    void reset();
    void seedOAuth(const std::string& clientId, const std::string& clientSecret,
                   const std::string& refreshToken);
    void seedAccessToken(const std::string& accessToken);
    // Token endpoint switches, e.g. {"rotate": false},
    // {"refresh_in_answer": false}, {"allowed_peers": ["127.0.0.2"]}.
    void setOAuth(const web::json::value& options);
    web::json::value oauthState();
    std::vector<std::string> refreshTokens();
    void expireAccessTokens();

    void queueFault(const web::json::value& rule);
    void clearFaults();
    web::json::value journal();  // JSON array of entries, oldest first
    void clearJournal();

    void putFile(const std::string& path, const Bytes& bytes,
                 const web::json::value& customProperties = web::json::value::null());
    void putFile(const std::string& path, const std::string& bytes,
                 const web::json::value& customProperties = web::json::value::null());
    void putGeneratedFile(const std::string& path, std::size_t size, const std::string& seed);
    void makeFolder(const std::string& path);
    bool exists(const std::string& path);
    web::json::value fileInfo(const std::string& path);  // null when missing
    Bytes fileBytes(const std::string& path);            // throws when missing
    std::string fileSha256(const std::string& path);
    web::json::value customProperties(const std::string& path);

    // Status sequence for the next `count` operations of `kind` ("upload",
    // "delete" or "" for any), e.g. {"in-progress", "in-progress", "success"}.
    void scriptOperations(const std::vector<std::string>& statuses, const std::string& kind = "",
                          int count = 1);
    void setSetting(const std::string& key, const web::json::value& value);

    // New connections meet the certificate of the untrusted CA (or again the
    // trusted one); handshakes that clients refused are counted.
    void presentUntrustedCertificate(bool on);
    int failedHandshakes();

private:
    std::string pathQuery(const std::string& what, const std::string& path) const;
    web::http::http_response send(const web::http::method& method, const std::string& what,
                                  const web::json::value& body);

    TempDir dir_{"emulator-"};
    std::string caFile_;
    std::string untrustedCaFile_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::unique_ptr<web::http::client::http_client> client_;
};

// The forward proxy (tests/emulators/proxy.py): CONNECT and absolute-URI
// forwarding to 127.0.0.1 only, Basic proxy auth when user is non-empty.
// With a source address (e.g. "127.0.0.2") its connections to the targets
// come from there, so an emulator can tell proxied requests apart.
class ProxyProcess {
public:
    ProxyProcess(const std::string& sourceDir, const std::string& user = "",
                 const std::string& password = "", const std::string& sourceAddress = "");

    int port() const { return port_; }
    std::string uri() const;  // "http://127.0.0.1:PORT"
    web::json::value journal();  // JSON array of tunnel/forward entries
    void clearJournal();
    std::string log() const { return child_->log(); }

private:
    TempDir dir_{"proxy-"};
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

}  // namespace testsupport
