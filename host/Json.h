#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The few JSON forms the host prints for scripts (--json). Output is plain
// ASCII: every other character is written as \u escapes, so the document
// reads the same whatever the locale of the terminal.
namespace Json {

using Member = std::pair<const char*, std::wstring>;  // a name and a value already in JSON

std::wstring String(const std::wstring& text);
std::wstring Number(std::uint64_t value);
std::wstring Number(double value);
std::wstring Integer(long long value);
std::wstring Bool(bool value);
std::wstring Null();
std::wstring Object(const std::vector<Member>& members);
std::wstring Array(const std::vector<std::wstring>& values);

}  // namespace Json
