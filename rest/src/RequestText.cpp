#include "rest/RequestText.h"

#include <algorithm>
#include <cctype>

#include <cpprest/base_uri.h>

namespace OxelLib {
namespace http {
namespace {

const char* const kMask = "***";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "Bearer abc" -> "Bearer ***"; a value without a scheme is masked whole.
std::string MaskedCredential(const std::string& value) {
    const auto space = value.find(' ');
    return space == std::string::npos ? kMask : value.substr(0, space + 1) + kMask;
}

std::string MaskedQuery(const std::string& query) {
    std::string shown;
    std::size_t from = 0;
    while (from <= query.size()) {
        const std::size_t end = std::min(query.find('&', from), query.size());
        const std::string pair = query.substr(from, end - from);
        const std::size_t equals = pair.find('=');
        const std::string name = web::uri::decode(pair.substr(0, equals));
        if (!shown.empty() || from > 0) shown += '&';
        shown += equals != std::string::npos && IsCredentialName(name) ? pair.substr(0, equals + 1) + kMask : pair;
        from = end + 1;
    }
    return shown;
}

std::string MaskedAddress(const std::string& address) {
    const auto question = address.find('?');
    if (question == std::string::npos) return address;
    const auto hash = address.find('#', question);
    const std::string query = address.substr(question + 1, hash == std::string::npos ? std::string::npos
                                                                                        : hash - question - 1);
    return address.substr(0, question + 1) + MaskedQuery(query) +
           (hash == std::string::npos ? std::string() : address.substr(hash));
}

}  // namespace

bool IsCredentialName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* word : {"authorization", "cookie", "token", "secret", "password", "key", "signature", "sig",
                             "code"}) {
        if (lower.find(word) == std::string::npos) continue;
        // Short words only as the whole name: "sig" and "code" are parts of
        // many harmless names.
        if ((std::string(word) == "sig" || std::string(word) == "code") && lower != word) continue;
        return true;
    }
    return false;
}

std::string RequestText(const request& what, const std::string& baseAddress, const std::string& body) {
    std::string base = baseAddress;
    std::string relative = what.Target().Text();
    // A request made for a whole address carries the bare "/" of its own.
    if (!base.empty() && relative == "/") relative.clear();
    if (!base.empty() && base.back() == '/' && !relative.empty() && relative.front() == '/') base.pop_back();
    std::string text = what.Method() + " " + MaskedAddress(base + relative) + "\r\n";
    for (const auto& header : what.Headers()) {
        text += header.first + ": " + (IsCredentialName(header.first) ? MaskedCredential(header.second) : header.second) +
                "\r\n";
    }
    if (!body.empty()) text += "\r\n" + body;
    return text;
}

}  // namespace http
}  // namespace OxelLib
