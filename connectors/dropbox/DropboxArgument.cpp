#include "DropboxArgument.h"

#include <cstdint>
#include <stdexcept>

namespace {

const char* const kHex = "0123456789abcdef";

void AppendEscape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point of the UTF-8 sequence at `text[at]`; `at` moves past it.
std::uint32_t DecodeUtf8(const std::string& text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    int length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
        length = 1;
        point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        throw std::invalid_argument("the argument is not valid UTF-8");
    }
    if (at + length > text.size()) throw std::invalid_argument("the argument is not valid UTF-8");
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) throw std::invalid_argument("the argument is not valid UTF-8");
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        throw std::invalid_argument("the argument is not valid UTF-8");
    }
    at += length;
    return point;
}

}  // namespace

std::string HeaderSafeJson(const OxelLib::json::value& argument) {
    // The serializer escapes quotes, backslashes and control characters and
    // writes everything else as UTF-8; outside a string JSON text is ASCII,
    // so every other character met here is inside a string.
    const std::string text = argument.Serialize();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t point = DecodeUtf8(text, at);
        if (point < 0x7F) {
            out += static_cast<char>(point);
        } else if (point < 0x10000) {
            AppendEscape(out, point);
        } else {
            const std::uint32_t above = point - 0x10000;
            AppendEscape(out, 0xD800 + (above >> 10));
            AppendEscape(out, 0xDC00 + (above & 0x3FF));
        }
    }
    return out;
}

void SetRequestArgument(OxelLib::http::request& request, const OxelLib::json::value& argument) {
    request.SetHeader("Dropbox-API-Arg", HeaderSafeJson(argument));
}
