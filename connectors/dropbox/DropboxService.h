#pragma once
#include <string>

#include "DropboxStorage.h"
#include "rest/CloudService.h"

// Constant endpoints of the Dropbox API, each passed through the
// deliverable's resolver before use so that its CONNECTOR_ORIGIN_* seam can
// point them elsewhere.
namespace DropboxUrls {
inline constexpr const char* kRpcBase = "https://api.dropboxapi.com/2/files/";
inline constexpr const char* kContentBase = "https://content.dropboxapi.com/2/files/";
// Offline access: the sign-in yields a refresh token, the one thing that
// keeps a backup working once the four-hour access token has expired.
inline constexpr const char* kAuthorize = "https://www.dropbox.com/oauth2/authorize?token_access_type=offline";
inline constexpr const char* kToken = "https://api.dropboxapi.com/oauth2/token";
}  // namespace DropboxUrls

// What both Dropbox deliverables share of their descriptors: the retries,
// the throttling signs, the error text and the token mode ("Password" holds
// the refresh token of an offline sign-in; the service sends no new one). A
// deliverable adds its identity, with the sign-in addresses above.
ServiceDescriptor DropboxDescriptor();
// The files calls' base addresses after the deliverable's origin override.
DropboxAddresses DropboxApiAddresses(const CloudService& service);
