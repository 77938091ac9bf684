#pragma once
#include <string>

#include "frame/Endpoints.h"

// Constant endpoints of OneDrive for Business (Microsoft Graph, the
// signed-in user's drive), each passed through OneDriveBusinessEndpoints()
// before use so that CONNECTOR_ORIGIN_ONEDRIVE_BIZ can point them elsewhere.
namespace OneDriveBusinessUrls {
inline constexpr const char* kApiBase = "https://graph.microsoft.com/v1.0/me";
inline constexpr const char* kAuthorize = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
inline constexpr const char* kToken = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
inline constexpr const wchar_t* kScope = L"files.readwrite.all offline_access";
}  // namespace OneDriveBusinessUrls

const EndpointResolver& OneDriveBusinessEndpoints();
// The API base address after the override, made once for the library's life.
const std::string& GetOnedriveEndpoint();
extern const wchar_t* const kOneDriveBusinessServiceName;
