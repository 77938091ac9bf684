#pragma once
#include <string>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include "rest/HttpClient.h"

// One request to a service's API through the retry loop of `client`; a
// `body` that is not null goes with it as JSON.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::http_request& request,
                                     const web::json::value& body = web::json::value::null());
// The same for a method and an address relative to the client's base.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::method& method,
                                     const web::uri_builder& uri,
                                     const web::json::value& body = web::json::value::null());

