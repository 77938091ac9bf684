#pragma once
// The JSON value of the REST layer and of the connectors: the SDK's own
// (web::json::value), which parses and writes what the services exchange.
// Connectors reach it here, never through the SDK's headers, so that the
// one place that names the SDK's JSON is this one.
#include <cpprest/json.h>
