#pragma once
#include <string>

#include "rest/CloudService.h"

// Constant endpoints of Google Drive, each passed through ThisService()
// before use so that its origin variable can point them elsewhere. The
// API, its upload paths and the token endpoint share one host; sign-in is on
// the accounts host.
namespace GoogleUrls {
inline constexpr const char* kApiBase = "https://www.googleapis.com/";
inline constexpr const char* kAuthorize = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char* kToken = "https://www.googleapis.com/oauth2/v4/token";
inline constexpr const wchar_t* kScope = L"https://www.googleapis.com/auth/drive";
}  // namespace GoogleUrls

// Paths and types of the Drive API, version 3.
namespace GoogleApi {
inline constexpr const char* kFiles = "/drive/v3/files";
inline constexpr const char* kUploads = "/upload/drive/v3/files";
inline constexpr const char* kFolderType = "application/vnd.google-apps.folder";
// The service's own documents, which have no bytes to download.
inline constexpr const char* kServiceTypes = "application/vnd.google-apps.";
// What the connector reads of an item.
inline constexpr const char* kItemFields =
    "id,name,mimeType,size,modifiedTime,createdTime,sha256Checksum,md5Checksum";
}  // namespace GoogleApi

// The API base address, after the override.
const std::string& GoogleApiBase();
