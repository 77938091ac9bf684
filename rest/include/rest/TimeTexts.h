#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "rest/Json.h"

// Date-time texts of the services' JSON ("2024-01-31T23:59:59Z", with or
// without a fraction, or with an offset), read into whole seconds since
// 1970-01-01 UTC, and written back in UTC.
namespace OxelLib::times {

// What a service's texts may look like beyond "YYYY-MM-DDThh:mm:ss",
// an optional fraction of any number of digits, and "Z" or "+hh:mm".
struct time_text_form {
    // "t" and "z" are read as "T" and "Z".
    bool lowerCaseLetters = false;
    // A text must end in "Z" or an offset; otherwise one without means UTC.
    bool zoneRequired = true;
};

// RFC 3339 as it stands: a zone always, letters in either case.
constexpr time_text_form kRfc3339{true, true};
// Microsoft's services: upper-case letters only, UTC when no zone is given.
constexpr time_text_form kIsoUtcUnlessZoned{false, false};

// The instant of a text of that form, the fraction dropped and an offset
// applied; none when the text is not of the form or names no real date.
std::optional<std::int64_t> ReadTimeText(const std::string& text, time_text_form form);
// The string field `name` of a JSON object read into `target`; false,
// leaving `target` alone, when there is none or it is no time of the form.
bool ReadTimeField(const json::value& object, const char* name, time_text_form form, std::int64_t& target);
// "YYYY-MM-DDThh:mm:ss.000Z" of an instant.
std::string WriteTimeText(std::int64_t seconds);

}  // namespace OxelLib::times
