#pragma once
#include <string>

#include "rest/HttpClient.h"
#include "rest/Json.h"
#include "rest/Request.h"

// One request to a service's API through the retry loop of `client`; a
// `body` that is not null goes with it as JSON.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const OxelLib::http::request& request,
                                     const OxelLib::json::value& body = OxelLib::json::value());
// The same for a method and an address relative to the client's base.
OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const OxelLib::http::method& method,
                                     const OxelLib::http::address& target,
                                     const OxelLib::json::value& body = OxelLib::json::value());

