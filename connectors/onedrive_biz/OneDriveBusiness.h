#pragma once
#include <string>

#include "rest/CloudService.h"
#include "rest/Throttling.h"

// Constant endpoints of OneDrive for Business (Microsoft Graph, the
// signed-in user's drive), each passed through ThisService()
// before use so that its origin variable can point them elsewhere.
namespace OneDriveBusinessUrls {
inline constexpr const char* kApiBase = "https://graph.microsoft.com/v1.0/me";
inline constexpr const char* kAuthorize = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
inline constexpr const char* kToken = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
inline constexpr const wchar_t* kScope = L"files.readwrite.all offline_access";
}  // namespace OneDriveBusinessUrls

// Graph's overload on top of OneDrive's throttling (OneDriveBusiness.cpp).
std::shared_ptr<const OxelLib::http::throttle_policy> OverloadPolicy();
