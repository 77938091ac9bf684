#pragma once
#include <string>

#include "rest/Json.h"
#include "rest/Request.h"

// The content calls take their arguments as JSON in the "Dropbox-API-Arg"
// header, which must be pure ASCII: the service reads a character outside
// printable ASCII (0x7F included) only as a "\u" escape of its UTF-16 code
// units, a surrogate pair beyond the BMP.

// `argument` as JSON text with every such character escaped; throws
// std::invalid_argument when a string of it is not valid UTF-8.
std::string HeaderSafeJson(const OxelLib::json::value& argument);

// Puts `argument` into the request's "Dropbox-API-Arg" header.
void SetRequestArgument(OxelLib::http::request& request, const OxelLib::json::value& argument);
