#include "AwkwardNames.h"

namespace conformance {

const std::vector<AwkwardName>& AwkwardNames() {
    static const std::vector<AwkwardName> names = {
        {"space", L"with space"},
        {"percent", L"per%cent"},
        {"percent escapes", L"100%25 %2F%20"},
        {"hash", L"hash#tag"},
        {"question mark", L"what?"},
        {"ampersand", L"a&b"},
        {"plus", L"plus+sign"},
        {"semicolon", L"semi;colon"},
        {"equals", L"eq=ual"},
        {"double quote", L"double\"quote"},
        {"single quote", L"single'quote"},
        {"dots inside", L"a..b"},
        {"leading dots", L"..leading"},
        {"trailing dot", L"trailing."},
        {"accent composed (NFC)", L"caf\u00e9"},
        {"accent decomposed (NFD)", L"cafe\u0301"},
        {"CJK", L"\u6587\u4ef6\u540d"},
        {"emoji", L"\U0001F600 smile"},
        // 127 two-byte characters and one more byte: 255 bytes of UTF-8.
        {"255 bytes", std::wstring(127, L'\u00e9') + L"x"},
    };
    return names;
}

}  // namespace conformance
