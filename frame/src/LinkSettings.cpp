#include "frame/LinkSettings.h"

#include "OxelLib/Strings.h"

std::string GetValueFromLink(ILink* link, const char* key) {
    std::wstring value;
    if (link != nullptr) link->GetValue(OxelLib::strings::UTF8toWstr(key).c_str(), value);
    return OxelLib::strings::WstrToUTF8(value);
}

void SetValueToLink(ILink* link, const char* key, const std::string& value) {
    if (link == nullptr) return;
    link->SetValue(OxelLib::strings::UTF8toWstr(key).c_str(), OxelLib::strings::UTF8toWstr(value));
}
