#include "host/PlaceholderClient.h"

#include "OxelLib/Strings.h"

bool IsPlaceholderClient(const std::wstring& clientId) {
    const std::string id = OxelLib::strings::WstrToUTF8(clientId);
    const std::string placeholders = OXEL_PLACEHOLDER_CLIENT_IDS;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = placeholders.find('|', start);
        if (placeholders.compare(start, end == std::string::npos ? std::string::npos : end - start, id) == 0) {
            return true;
        }
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

std::wstring PlaceholderClientNote() {
    return L"this build holds a placeholder OAuth application: the real service will refuse to sign in with it. "
           L"Build with the identifier and secret of a registered application (README, \"OAuth client "
           L"identifiers and secrets\").";
}
