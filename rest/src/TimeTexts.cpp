#include "rest/TimeTexts.h"

#include <cctype>
#include <cstdio>

namespace OxelLib::times {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's algorithms): no time zone and no range limit of the C
// library in the way.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned shiftedMonth = month > 2 ? month - 3 : month + 9;  // March first
    const unsigned dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads `count` digits at `at`; false when they are not all digits.
bool Digits(const std::string& text, std::size_t& at, std::size_t count, unsigned& value) {
    if (text.size() < at + count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
    }
    return true;
}

bool Literal(const std::string& text, std::size_t& at, char expected) {
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
}

bool Letter(const std::string& text, std::size_t& at, char upper, const time_text_form& form) {
    return Literal(text, at, upper) ||
           (form.lowerCaseLetters && Literal(text, at, static_cast<char>(std::tolower(upper))));
}

// The zone to the end of the text: the seconds to subtract to reach UTC.
bool Zone(const std::string& text, std::size_t at, const time_text_form& form, std::int64_t& seconds) {
    seconds = 0;
    if (at == text.size()) return !form.zoneRequired;
    if (Letter(text, at, 'Z', form)) return at == text.size();
    const bool ahead = Literal(text, at, '+');
    if (!ahead && !Literal(text, at, '-')) return false;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!Digits(text, at, 2, hours) || !Literal(text, at, ':') || !Digits(text, at, 2, minutes)) return false;
    if (at != text.size() || hours > 23 || minutes > 59) return false;
    seconds = (ahead ? 1 : -1) * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

std::optional<std::int64_t> ReadTimeText(const std::string& text, time_text_form form) {
    std::size_t at = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 4, year) || !Literal(text, at, '-') || !Digits(text, at, 2, month) ||
        !Literal(text, at, '-') || !Digits(text, at, 2, day) || !Letter(text, at, 'T', form) ||
        !Digits(text, at, 2, hour) || !Literal(text, at, ':') || !Digits(text, at, 2, minute) ||
        !Literal(text, at, ':') || !Digits(text, at, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    if (Literal(text, at, '.')) {
        const std::size_t first = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (!Zone(text, at, form, offset)) return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

bool ReadTimeField(const json::value& object, const char* name, time_text_form form, std::int64_t& target) {
    if (!object.HasString(name)) return false;
    const auto seconds = ReadTimeText(object.At(name).AsString(), form);
    if (!seconds) return false;
    target = *seconds;
    return true;
}

std::string WriteTimeText(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = CivilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.000Z", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
                  static_cast<unsigned>(rest % 60));
    return text;
}

}  // namespace OxelLib::times
