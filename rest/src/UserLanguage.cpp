#include "rest/UserLanguage.h"

#include <cctype>
#include <cstdlib>

namespace OxelLib {
namespace http {
namespace {

bool Letters(const std::string& text) {
    if (text.empty() || text.size() > 8) return false;
    for (const char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string UserLanguage() {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    const auto cut = locale.find('_');
    const std::string language = Lower(locale.substr(0, cut));
    const std::string territory = cut == std::string::npos ? std::string() : locale.substr(cut + 1);
    if (!Letters(language) || language == "c" || language == "posix") return "en";
    const std::string tag = Letters(territory) ? language + "-" + territory : language;
    return language == "en" ? tag : tag + ", en;q=0.5";
}

}  // namespace http
}  // namespace OxelLib
