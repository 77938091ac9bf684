#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OxelLib {
namespace strings {

// UTF-8 to UTF-32. Malformed input (bad lead or continuation bytes, overlong
// forms, surrogates, values above U+10FFFF, truncated sequences) becomes
// U+FFFD per maximal bad subsequence; nothing throws.
std::wstring UTF8toWstr(const std::string& text);

// UTF-32 to UTF-8. Surrogate code points and values above U+10FFFF are not
// characters and are written as U+FFFD.
std::string WstrToUTF8(const std::wstring& text);

// Every occurrence of `what`, left to right; inserted text is not searched
// again. An empty `what` leaves the text unchanged.
std::string Replace(std::string text, const std::string& what, const std::string& with);

// The value of a text that is all decimal digits (no sign, no space, at
// least one digit) and fits 64 bits; none otherwise.
std::optional<std::uint64_t> ParseDecimal(const std::string& text);

// The pieces between separators, in order. Every character of `separator`
// separates; empty pieces are kept (callers that do not want them skip them).
std::vector<std::string> Split(std::string text, const char* separator);

}  // namespace strings
}  // namespace OxelLib
