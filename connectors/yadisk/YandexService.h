#pragma once
#include <string>

#include "rest/CloudService.h"

// Constant endpoints of Yandex Disk, each passed through ThisService()
// before use so that its origin variable can point them elsewhere.
namespace YandexUrls {
inline constexpr const char* kApiBase = "https://cloud-api.yandex.net/v1";
inline constexpr const char* kAuthorize = "https://oauth.yandex.ru/authorize";
inline constexpr const char* kToken = "https://oauth.yandex.ru/token";
}  // namespace YandexUrls

// The API base address, after the override.
const std::string& YandexApiBase();
