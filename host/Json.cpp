#include "host/Json.h"

#include <cwchar>

namespace Json {
namespace {

void Escape(std::wstring& out, unsigned value) {
    wchar_t text[8];
    std::swprintf(text, 8, L"\\u%04x", value);
    out += text;
}

}  // namespace

std::wstring String(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t ch : text) {
        const auto code = static_cast<std::uint32_t>(ch);
        if (ch == L'"' || ch == L'\\') {
            out.push_back(L'\\');
            out.push_back(ch);
        } else if (code >= 0x20 && code < 0x7F) {
            out.push_back(ch);
        } else if (code >= 0x10000 && code <= 0x10FFFF) {
            const std::uint32_t offset = code - 0x10000;
            Escape(out, 0xD800 + (offset >> 10));
            Escape(out, 0xDC00 + (offset & 0x3FF));
        } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            Escape(out, 0xFFFD);  // not a character: no valid JSON can carry it
        } else {
            Escape(out, code);
        }
    }
    return out + L"\"";
}

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

// Written by hand: the locale's decimal separator is not JSON's.
std::wstring Number(double value) {
    const auto thousandths = static_cast<unsigned long long>(value < 0 ? 0 : value * 1000.0 + 0.5);
    wchar_t text[64];
    std::swprintf(text, 64, L"%llu.%03llu", thousandths / 1000, thousandths % 1000);
    return text;
}

std::wstring Integer(long long value) { return std::to_wstring(value); }

std::wstring Bool(bool value) { return value ? L"true" : L"false"; }

std::wstring Null() { return L"null"; }

std::wstring Object(const std::vector<Member>& members) {
    std::wstring out = L"{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1) out += L", ";
        std::wstring key;
        for (const char* p = name; *p != '\0'; ++p) key.push_back(static_cast<wchar_t>(*p));
        out += String(key) + L": " + value;
    }
    return out + L"}";
}

std::wstring Array(const std::vector<std::wstring>& values) {
    std::wstring out = L"[";
    for (const auto& value : values) {
        if (out.size() > 1) out += L", ";
        out += value;
    }
    return out + L"]";
}

}  // namespace Json
