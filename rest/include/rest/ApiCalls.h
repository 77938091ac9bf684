#pragma once
#include <string>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include "rest/HttpClient.h"

class CloudStorage;

// One request to a service's API through the retry loop of `client`; a
// `body` that is not null goes with it as JSON.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::http_request& request,
                                     const web::json::value& body = web::json::value::null());
// The same for a method and an address relative to the client's base.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::method& method,
                                     const web::uri_builder& uri,
                                     const web::json::value& body = web::json::value::null());

// The log line of a failed request: the status form when an answer came,
// the transport error when none did.
void LogFailedRequest(const CloudStorage& storage, const std::wstring& operation,
                      const OxelLib::http::result& outcome, bool error);
