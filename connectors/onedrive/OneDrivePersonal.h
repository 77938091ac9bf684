#pragma once
#include "rest/CloudService.h"

// Constant endpoints of OneDrive for personal accounts, each passed through
// ThisService() before use so that its origin variable can point them
// elsewhere.
namespace OneDriveUrls {
inline constexpr const char* kApiBase = "https://api.onedrive.com/v1.0";
inline constexpr const char* kAuthorize = "https://login.live.com/oauth20_authorize.srf";
inline constexpr const char* kToken = "https://login.live.com/oauth20_token.srf";
inline constexpr const wchar_t* kScope = L"onedrive.readwrite offline_access";
}  // namespace OneDriveUrls

