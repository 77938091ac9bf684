#pragma once
#include <string>

namespace OxelLib {
namespace http {

// The Accept-Language of every request, from the user's locale (LC_ALL,
// LC_MESSAGES, LANG, the first that is set): "de-DE, en;q=0.5" for
// de_DE.UTF-8, "en" for the C locale or none. Services that honour it (Yandex
// Disk answers in Russian otherwise) then give their messages in the user's
// language, English next.
std::string UserLanguage();

}  // namespace http
}  // namespace OxelLib
