#include "emulator_process.h"

#include <openssl/evp.h>

#include <boost/asio/ssl.hpp>
#include <cstdio>
#include <stdexcept>

namespace testsupport {
namespace {

using web::http::methods;
using web::http::status_codes;
using web::json::value;

std::string emulatorScript(const std::string& sourceDir, const std::string& name) {
    if (sourceDir.empty()) throw std::invalid_argument("emulator: sourceDir not set");
    return sourceDir + "/tests/emulators/" + name;
}

std::string hex(const unsigned char* data, std::size_t n) {
    std::string out(n * 2, '0');
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

}  // namespace

Bytes generatedBytes(std::size_t size, const std::string& seed) {
    Bytes out(size);
    const std::string input = "seed:" + seed;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), input.data(), input.size()) != 1 ||
        EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) != 1) {
        throw std::runtime_error("SHAKE-256 failed");
    }
    return out;
}

std::string sha256Hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hex(digest, n);
}

EmulatorProcess::EmulatorProcess(const std::string& sourceDir, const std::string& service,
                                 ThrowawayCa* tls)
    : EmulatorProcess(EmulatorOptions{sourceDir, service, tls, "", std::chrono::seconds(15)}) {}

EmulatorProcess::EmulatorProcess(EmulatorOptions options) {
    const std::string portFile = dir_.file("port");
    std::vector<std::string> argv = {"python3", emulatorScript(options.sourceDir, "run.py"),
                                     "--service", options.service, "--port-file", portFile};
    if (options.tls) {
        const ServerCert cert = options.tls->issueServerCert();
        caFile_ = options.tls->certFile();
        argv.insert(argv.end(), {"--tls-cert", cert.certFile, "--tls-key", cert.keyFile});
    }
    if (options.untrustedTls) {
        const ServerCert cert = options.untrustedTls->issueServerCert();
        untrustedCaFile_ = options.untrustedTls->certFile();
        argv.insert(argv.end(), {"--untrusted-tls-cert", cert.certFile, "--untrusted-tls-key", cert.keyFile});
    }
    if (!options.originHost.empty()) {
        argv.insert(argv.end(), {"--origin-host", options.originHost});
    }
    child_ = std::make_unique<ChildProcess>(argv, dir_.file("emulator.log"));
    port_ = waitForPortFile(portFile, *child_, options.startTimeout);
    client_ = std::make_unique<web::http::client::http_client>(origin(), clientConfig());
}

EmulatorProcess::~EmulatorProcess() {
    client_.reset();
    child_.reset();
}

std::string EmulatorProcess::origin() const {
    return (tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

web::http::client::http_client_config EmulatorProcess::clientConfig() const {
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(30));
    if (tls()) {
        // The control client reaches the emulator whichever certificate it shows.
        const std::string ca = caFile_;
        const std::string untrusted = untrustedCaFile_;
        config.set_ssl_context_callback([ca, untrusted](boost::asio::ssl::context& ctx) {
            ctx.load_verify_file(ca);
            if (!untrusted.empty()) ctx.load_verify_file(untrusted);
        });
    }
    return config;
}

web::http::http_response EmulatorProcess::send(const web::http::method& method,
                                               const std::string& what, const value& body) {
    const std::string target = "/_control/" + what;
    if (body.is_null()) return client_->request(method, target).get();
    return client_->request(method, target, body).get();
}

value EmulatorProcess::control(const web::http::method& method, const std::string& what,
                               const value& body) {
    web::http::http_response resp = send(method, what, body);
    if (resp.status_code() >= 300) {
        throw std::runtime_error("control " + method + " " + what + " -> " +
                                 std::to_string(resp.status_code()) + ": " +
                                 resp.extract_string(true).get());
    }
    return resp.extract_json(true).get();
}

std::string EmulatorProcess::pathQuery(const std::string& what, const std::string& path) const {
    return what + "?path=" + web::uri::encode_data_string(path);
}

void EmulatorProcess::reset() { control(methods::POST, "reset"); }

void EmulatorProcess::seedOAuth(const std::string& clientId, const std::string& clientSecret,
                                const std::string& refreshToken) {
    value doc = value::object();
    doc["client_id"] = value::string(clientId);
    doc["client_secret"] = value::string(clientSecret);
    doc["refresh_token"] = value::string(refreshToken);
    control(methods::POST, "oauth", doc);
}

void EmulatorProcess::setOAuth(const value& options) { control(methods::POST, "oauth", options); }

void EmulatorProcess::seedAccessToken(const std::string& accessToken) {
    value doc = value::object();
    doc["access_token"] = value::string(accessToken);
    control(methods::POST, "oauth", doc);
}

value EmulatorProcess::oauthState() { return control(methods::GET, "oauth"); }

std::vector<std::string> EmulatorProcess::refreshTokens() {
    std::vector<std::string> out;
    // Keep the document alive: a range-for over a member of a temporary dangles.
    const value state = oauthState();
    for (const auto& t : state.at("refresh_tokens").as_array()) out.push_back(t.as_string());
    return out;
}

void EmulatorProcess::expireAccessTokens() { control(methods::POST, "oauth/expire"); }

void EmulatorProcess::queueFault(const value& rule) { control(methods::POST, "faults", rule); }

void EmulatorProcess::clearFaults() { control(methods::DEL, "faults"); }

value EmulatorProcess::journal() { return control(methods::GET, "journal").at("entries"); }

void EmulatorProcess::clearJournal() { control(methods::DEL, "journal"); }

void EmulatorProcess::putFile(const std::string& path, const Bytes& bytes,
                              const value& customProperties) {
    value doc = value::object();
    doc["content_b64"] = value::string(utility::conversions::to_base64(bytes));
    if (!customProperties.is_null()) doc["custom_properties"] = customProperties;
    control(methods::PUT, pathQuery("files", path), doc);
}

void EmulatorProcess::putFile(const std::string& path, const std::string& bytes,
                              const value& customProperties) {
    putFile(path, Bytes(bytes.begin(), bytes.end()), customProperties);
}

void EmulatorProcess::putGeneratedFile(const std::string& path, std::size_t size,
                                       const std::string& seed) {
    value doc = value::object();
    doc["size"] = value::number(static_cast<uint64_t>(size));
    doc["seed"] = value::string(seed);
    control(methods::PUT, pathQuery("files", path), doc);
}

void EmulatorProcess::makeFolder(const std::string& path) {
    control(methods::PUT, pathQuery("folders", path));
}

value EmulatorProcess::fileInfo(const std::string& path) {
    web::http::http_response resp = send(methods::GET, pathQuery("files", path), value::null());
    if (resp.status_code() == status_codes::NotFound) return value::null();
    if (resp.status_code() != status_codes::OK) {
        throw std::runtime_error("control files " + path + " -> " +
                                 std::to_string(resp.status_code()));
    }
    return resp.extract_json(true).get();
}

bool EmulatorProcess::exists(const std::string& path) { return !fileInfo(path).is_null(); }

Bytes EmulatorProcess::fileBytes(const std::string& path) {
    web::http::http_response resp =
        send(methods::GET, pathQuery("files/content", path), value::null());
    if (resp.status_code() != status_codes::OK) {
        throw std::runtime_error("no file " + path + " on the emulator (" +
                                 std::to_string(resp.status_code()) + ")");
    }
    return resp.extract_vector().get();
}

std::string EmulatorProcess::fileSha256(const std::string& path) {
    const value info = fileInfo(path);
    if (info.is_null() || !info.has_field("sha256")) {
        throw std::runtime_error("no file " + path + " on the emulator");
    }
    return info.at("sha256").as_string();
}

value EmulatorProcess::customProperties(const std::string& path) {
    const value info = fileInfo(path);
    if (info.is_null()) throw std::runtime_error("no resource " + path + " on the emulator");
    return info.at("custom_properties");
}

void EmulatorProcess::scriptOperations(const std::vector<std::string>& statuses,
                                       const std::string& kind, int count) {
    value doc = value::object();
    std::vector<value> list;
    for (const auto& s : statuses) list.push_back(value::string(s));
    doc["statuses"] = value::array(list);
    if (!kind.empty()) doc["kind"] = value::string(kind);
    doc["count"] = value::number(count);
    control(methods::POST, "operations", doc);
}

void EmulatorProcess::setSetting(const std::string& key, const value& v) {
    value doc = value::object();
    doc[key] = v;
    control(methods::POST, "settings", doc);
}

void EmulatorProcess::presentUntrustedCertificate(bool on) {
    value doc = value::object();
    doc["untrusted"] = value::boolean(on);
    control(methods::POST, "tls", doc);
}

int EmulatorProcess::failedHandshakes() { return control(methods::GET, "tls").at("failed_handshakes").as_integer(); }

ProxyProcess::ProxyProcess(const std::string& sourceDir, const std::string& user,
                           const std::string& password, const std::string& sourceAddress) {
    const std::string portFile = dir_.file("port");
    std::vector<std::string> argv = {"python3", emulatorScript(sourceDir, "proxy.py"),
                                     "--port-file", portFile};
    if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
    if (!sourceAddress.empty()) argv.insert(argv.end(), {"--source-address", sourceAddress});
    child_ = std::make_unique<ChildProcess>(argv, dir_.file("proxy.log"));
    port_ = waitForPortFile(portFile, *child_, std::chrono::seconds(15));
}

std::string ProxyProcess::uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

web::json::value ProxyProcess::journal() {
    web::http::client::http_client client(uri());
    return client.request(methods::GET, "/_control/journal").get().extract_json(true).get().at(
        "entries");
}

void ProxyProcess::clearJournal() {
    web::http::client::http_client client(uri());
    client.request(methods::DEL, "/_control/journal").get();
}

web::json::value Fault(const std::string& method, const std::string& pathRegex, const std::string& action,
                       int status, int count, int skip) {
    web::json::value rule = web::json::value::object();
    rule["method"] = web::json::value::string(method);
    rule["path_regex"] = web::json::value::string(pathRegex);
    rule["action"] = web::json::value::string(action);
    if (status != 0) rule["status"] = web::json::value::number(status);
    rule["count"] = web::json::value::number(count);
    rule["skip"] = web::json::value::number(skip);
    return rule;
}

}  // namespace testsupport
