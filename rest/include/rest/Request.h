#pragma once
// The request and address types of the REST layer and of the connectors: the
// SDK's (web::http::http_request, web::uri, web::uri_builder), reached here
// rather than through the SDK's headers. Only rest/transport/ drives the
// SDK's client with them.
#include <cpprest/http_msg.h>
#include <cpprest/uri_builder.h>

#include "rest/Json.h"
