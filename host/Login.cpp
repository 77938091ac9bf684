#include "host/Login.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <cpprest/http_client.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"

extern char** environ;

namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

int Fail(const std::wstring& message) {
    Console::Error(L"[host] sign-in failed: " + message);
    return 1;
}

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The first redirect port that is free on the loopback address.
int Listen(const std::list<std::wstring>& ports, int& chosen) {
    for (const auto& text : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(text)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connections of an earlier sign-in linger in TIME_WAIT on this
        // port for a minute; they must not keep the next sign-in out.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
            chosen = std::stoi(text);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

std::string RandomState() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the sign-in state");
    static const char* hex = "0123456789abcdef";
    std::string state;
    for (unsigned char byte : bytes) {
        state.push_back(hex[byte >> 4]);
        state.push_back(hex[byte & 15]);
    }
    return state;
}

void OpenInBrowser(const std::string& browser, const std::string& url) {
    std::vector<std::string> words;
    std::istringstream split(browser);
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) return;
    words.push_back(url);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // No shell: the address is one argument, never interpreted.
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        Console::Error(L"[host] cannot run " + UTF8toWstr(words[0]));
}

// Waits until `fd` can be read, at the latest until `deadline`.
bool Readable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd waiting{fd, POLLIN, 0};
    return left > 0 && ::poll(&waiting, 1, static_cast<int>(left)) > 0;
}

bool IsSignInAnswer(const std::string& requestLine) {
    std::string ignored;
    return QueryValue(requestLine, "state", ignored) || QueryValue(requestLine, "code", ignored) ||
           QueryValue(requestLine, "error", ignored);
}

void Answer(int connection, const char* status, const std::string& body) {
    const std::string answer = std::string("HTTP/1.1 ") + status +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
}

// The first line of one request on `connection`; false when none arrives
// before `deadline`.
bool ReadRequestLine(int connection, std::chrono::steady_clock::time_point deadline, std::string& requestLine) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n") == std::string::npos && request.size() < 65536) {
        if (!Readable(connection, deadline)) return false;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    requestLine = request.substr(0, request.find("\r\n"));
    return true;
}

// Serves the redirect port until the browser brings the service's answer:
// a request that carries "code", "state" or "error". Anything else (the
// browser's favicon, the bare address opened by hand) gets 404 and the
// wait goes on. Returns that request's line.
bool AwaitRedirect(int listener, int timeoutSeconds, std::string& requestLine) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (!Readable(listener, deadline)) return false;
        Socket connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        // One slow or silent connection must not hold the port for long.
        const auto ownDeadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (!ReadRequestLine(connection.get(), ownDeadline, requestLine)) continue;
        if (!IsSignInAnswer(requestLine)) {
            Answer(connection.get(), "404 Not Found", "<html><body>Not found.</body></html>");
            continue;
        }
        Answer(connection.get(), "200 OK",
               "<html><body>Sign-in received. You may close this window.</body></html>");
        return true;
    }
}

// The code exchange takes the path of every other request of this link: the
// proxy of its settings, with its credentials when both are given.
web::http::client::http_client_config ClientConfig(const LinkFile& link) {
    web::http::client::http_client_config config;
    std::string server, port, user, password;
    if (!link.Get("ProxyServer", server) || server.empty()) return config;
    web::uri_builder address;
    address.set_scheme("http");
    address.set_host(server);
    if (link.Get("ProxyPort", port) && !port.empty()) address.set_port(port);
    web::web_proxy proxy(address.to_uri());
    if (link.Get("ProxyUser", user) && link.Get("ProxyPassword", password) && !user.empty() && !password.empty())
        proxy.set_credentials(web::credentials(user, password));
    config.set_proxy(proxy);
    return config;
}

std::string ExchangeCode(const PluginAuthParams& params, const LinkFile& link, const std::string& code,
                         const std::string& redirect) {
    using namespace web::http;
    client::http_client token(WstrToUTF8(params.TokenEndpoint), ClientConfig(link));
    http_request request(methods::POST);
    const std::string body = "grant_type=authorization_code&code=" + UrlEncode(code) +
                             "&redirect_uri=" + UrlEncode(redirect) +
                             "&client_id=" + UrlEncode(WstrToUTF8(params.ClientId)) +
                             "&client_secret=" + UrlEncode(WstrToUTF8(params.ClientSecret));
    request.set_body(body, "application/x-www-form-urlencoded");
    http_response response = token.request(request).get();
    const web::json::value answer = response.extract_json(true).get();
    if (response.status_code() != status_codes::OK || !answer.has_string_field(U("refresh_token"))) {
        std::string reason = "status " + std::to_string(response.status_code());
        if (answer.has_string_field(U("error"))) reason += ", " + answer.at(U("error")).as_string();
        throw std::runtime_error("the token endpoint refused the code: " + reason);
    }
    return answer.at(U("refresh_token")).as_string();
}

}  // namespace

std::string UrlEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool QueryValue(const std::string& requestLine, const std::string& key, std::string& value) {
    const auto start = requestLine.find(' ');
    const auto end = requestLine.rfind(' ');
    if (start == std::string::npos || end <= start) return false;
    const std::string target = requestLine.substr(start + 1, end - start - 1);
    const auto question = target.find('?');
    if (question == std::string::npos) return false;
    std::istringstream pairs(target.substr(question + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const auto equals = pair.find('=');
        if (UrlDecode(pair.substr(0, equals)) != key) continue;
        value = equals == std::string::npos ? std::string() : UrlDecode(pair.substr(equals + 1));
        return true;
    }
    return false;
}

int Login(const PluginAuthParams& params, LinkFile& link, const LoginOptions& options) {
    int port = 0;
    Socket listener(Listen(params.RedirectPorts, port));
    if (listener.get() < 0) return Fail(L"none of the redirect ports is free on 127.0.0.1");
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port);
    const std::string state = RandomState();

    // An endpoint may carry parameters of its own (Dropbox's offline access).
    const std::string endpoint = WstrToUTF8(params.AuthorizationEndpoint);
    std::string url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                      "response_type=code&client_id=" + UrlEncode(WstrToUTF8(params.ClientId)) +
                      "&redirect_uri=" + UrlEncode(redirect) + "&state=" + state;
    if (!params.Scope.empty()) url += "&scope=" + UrlEncode(WstrToUTF8(params.Scope));
    Console::Out(L"Open this address in a browser and approve the access:");
    Console::Out(UTF8toWstr(url));
    OpenInBrowser(options.browser, url);

    std::string requestLine;
    if (!AwaitRedirect(listener.get(), options.timeoutSeconds, requestLine))
        return Fail(L"no answer from the browser in time");
    std::string returnedState, code, error;
    if (QueryValue(requestLine, "error", error)) return Fail(L"the service refused: " + UTF8toWstr(error));
    // A redirect we did not ask for (another page, another sign-in) must not
    // plant its code in this link.
    if (!QueryValue(requestLine, "state", returnedState) || returnedState != state)
        return Fail(L"the answer does not carry this sign-in's state");
    if (!QueryValue(requestLine, "code", code) || code.empty()) return Fail(L"the answer carries no code");

    try {
        const std::string refreshToken = ExchangeCode(params, link, code, redirect);
        link.Put("Password", refreshToken);
        link.Save();
    } catch (const std::exception& e) {
        return Fail(UTF8toWstr(e.what()));
    }
    Console::Out(L"Signed in; the token is stored in the link.");
    return 0;
}
