#pragma once
#include <string>

#include "frame/Endpoints.h"

// Constant endpoints of Yandex Disk, each passed through YandexEndpoints()
// before use so that CONNECTOR_ORIGIN_YADISK can point them elsewhere.
namespace YandexUrls {
inline constexpr const char* kApiBase = "https://cloud-api.yandex.net/v1";
inline constexpr const char* kAuthorize = "https://oauth.yandex.ru/authorize";
inline constexpr const char* kToken = "https://oauth.yandex.ru/token";
}  // namespace YandexUrls

const EndpointResolver& YandexEndpoints();
// The API base address, after the override.
const std::string& YandexApiBase();
extern const wchar_t* const kYandexServiceName;
