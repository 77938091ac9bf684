#include "rest/HashTexts.h"

#include <cctype>
#include <cstdint>

#include "OxelLib/Strings.h"

namespace OxelLib::hashes {

namespace {

std::wstring Text(const std::string& algorithm, const std::string& hex) {
    return OxelLib::strings::UTF8toWstr(algorithm + ":" + hex);
}

int Base64Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

}  // namespace

std::wstring HexHashText(const std::string& algorithm, const std::string& hex, std::size_t digits) {
    if (hex.size() != digits) return {};
    std::string lower;
    for (const char ch : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return {};
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
    return Text(algorithm, lower);
}

std::wstring Base64HashText(const std::string& algorithm, const std::string& base64, std::size_t bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t at = 0;
    for (; at < base64.size() && base64[at] != '='; ++at) {
        const int value = Base64Value(base64[at]);
        if (value < 0) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            const unsigned byte = (bits >> held) & 0xFF;
            hex.push_back(digits[byte >> 4]);
            hex.push_back(digits[byte & 15]);
        }
    }
    // Only padding may follow, up to a whole group of four.
    for (; at < base64.size(); ++at)
        if (base64[at] != '=') return {};
    if (base64.size() % 4 != 0 || hex.size() != 2 * bytes) return {};
    return Text(algorithm, hex);
}

}  // namespace OxelLib::hashes
