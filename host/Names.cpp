#include "host/Names.h"

#include "OxelLib/Strings.h"

namespace Names {

// The conversion replaces every malformed sequence with U+FFFD, whose own
// encoding differs from the bytes it replaced: only well-formed text comes
// back unchanged.
bool IsUtf8(const std::string& bytes) {
    return OxelLib::strings::WstrToUTF8(OxelLib::strings::UTF8toWstr(bytes)) == bytes;
}

std::wstring WhyNotUploadable(const std::string& name) {
    // A lossy name may be another file's.
    if (!IsUtf8(name)) return L"the name is not valid UTF-8, so it cannot be stored under its own name";
    if (name.find('\\') != std::string::npos)
        return L"not uploadable: the name holds a backslash, which the storage interface takes as a folder "
               L"separator";
    return {};
}

std::wstring Display(const std::string& bytes) {
    if (IsUtf8(bytes)) return OxelLib::strings::UTF8toWstr(bytes);
    static const wchar_t* hex = L"0123456789ABCDEF";
    std::wstring shown;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(static_cast<wchar_t>(byte));
        } else {
            shown += L"\\x";
            shown.push_back(hex[byte >> 4]);
            shown.push_back(hex[byte & 15]);
        }
    }
    return shown;
}

}  // namespace Names
