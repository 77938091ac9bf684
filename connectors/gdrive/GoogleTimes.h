#pragma once
#include <cstdint>
#include <string>

// The service's time texts: RFC 3339, "2024-01-31T23:59:59.000Z".

// Whole seconds since 1970-01-01 UTC of such a text (the fraction dropped,
// an offset instead of "Z" applied); false, leaving `seconds` alone, when
// the text is not of that form or names no real instant.
bool StringToTime(const std::string& text, std::int64_t& seconds);
// The text of an instant, in UTC with ".000Z".
std::string TimeToString(std::int64_t seconds);
