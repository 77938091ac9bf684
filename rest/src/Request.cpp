#include "rest/Request.h"

#include <algorithm>

namespace OxelLib {
namespace http {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string PercentEncoded(std::string_view text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() + text.size() / 2);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || (keepSlash && c == '/')) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// Header names are ASCII; the locale's idea of case has no say in them.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

const char* const kOctetStream = "application/octet-stream";

}  // namespace

std::string EncodeDataString(std::string_view text) {
    return PercentEncoded(text, false);
}

std::string EncodePath(std::string_view path) {
    return PercentEncoded(path, true);
}

address::address(std::string pathAndQuery) : text_(std::move(pathAndQuery)) {}

address& address::AppendQuery(std::string_view name, std::string_view value) {
    return AppendEncodedQuery(name, EncodeDataString(value));
}

address& address::AppendEncodedQuery(std::string_view name, std::string_view encodedValue) {
    const std::size_t question = text_.find('?');
    if (question == std::string::npos) {
        text_ += '?';
    } else if (text_.back() != '?' && text_.back() != '&') {
        // A query that ends with its separator already needs no other.
        text_ += '&';
    }
    text_ += EncodeDataString(name);
    text_ += '=';
    text_ += encodedValue;
    return *this;
}

request::request(method verb, address target) : method_(std::move(verb)), target_(std::move(target)) {}

void request::SetHeader(std::string_view name, std::string value) {
    for (auto& header : headers_) {
        if (SameName(header.first, name)) {
            // In the place of the one before, spelt as the caller spells it now.
            header.first = std::string(name);
            header.second = std::move(value);
            return;
        }
    }
    headers_.emplace_back(std::string(name), std::move(value));
}

void request::RemoveHeader(std::string_view name) {
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [name](const auto& header) { return SameName(header.first, name); }),
                   headers_.end());
}

std::optional<std::string> request::Header(std::string_view name) const {
    for (const auto& header : headers_)
        if (SameName(header.first, name)) return header.second;
    return std::nullopt;
}

void request::SetTextBody(std::string text, std::string contentType) {
    body_ = request_body();
    body_.what = request_body::kind::text;
    body_.text = std::move(text);
    body_.contentType = std::move(contentType);
}

void request::SetJsonBody(const json::value& body) {
    SetTextBody(body.Serialize(), "application/json");
}

void request::SetChunkBody(const file_chunk& chunk) {
    body_ = request_body();
    body_.what = request_body::kind::chunk;
    body_.chunk = chunk;
    body_.contentType = kOctetStream;
}

void request::SetFileBody(std::string path) {
    body_ = request_body();
    body_.what = request_body::kind::file;
    body_.path = std::move(path);
    body_.contentType = kOctetStream;
}

}  // namespace http
}  // namespace OxelLib
