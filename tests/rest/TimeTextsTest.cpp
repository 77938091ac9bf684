// Date-time texts: what each form takes, what instant it gives, and that
// a text that is no time gives none.
#include <gtest/gtest.h>

#include <optional>

#include "rest/TimeTexts.h"

using OxelLib::times::kIsoUtcUnlessZoned;
using OxelLib::times::kRfc3339;
using OxelLib::times::ReadTimeText;
using OxelLib::times::WriteTimeText;

namespace {

constexpr std::int64_t kEndOfJanuary = 1706745599;  // 2024-01-31T23:59:59Z
const std::optional<std::int64_t> kNone;

struct TextCase {
    const char* text;
    std::optional<std::int64_t> rfc3339;
    std::optional<std::int64_t> isoUtcUnlessZoned;
};

TEST(TimeTexts, EachFormTakesItsOwnTexts) {
    const TextCase cases[] = {
        {"2024-01-31T23:59:59Z", kEndOfJanuary, kEndOfJanuary},
        {"2024-01-31T23:59:59.000Z", kEndOfJanuary, kEndOfJanuary},
        {"2024-01-31T23:59:59.88Z", kEndOfJanuary, kEndOfJanuary},
        {"2024-01-31T23:59:59.1234567Z", kEndOfJanuary, kEndOfJanuary},
        {"2024-01-31T23:59:59.123456789Z", kEndOfJanuary, kEndOfJanuary},
        {"2024-02-01T01:29:59+01:30", kEndOfJanuary, kEndOfJanuary},
        {"2024-02-01T02:59:59.5-03:00", kEndOfJanuary + 6 * 3600, kEndOfJanuary + 6 * 3600},
        {"2024-02-29T00:00:00Z", 1709164800, 1709164800},
        {"1969-12-31T23:59:59Z", -1, -1},
        {"2016-12-31T23:59:60Z", 1483228800, 1483228800},
        // Only Microsoft's services leave the zone out, and only RFC 3339
        // allows the letters in lower case.
        {"2024-01-31T23:59:59", kNone, kEndOfJanuary},
        {"2024-01-31T23:59:59.25", kNone, kEndOfJanuary},
        {"2024-01-31t23:59:59z", kEndOfJanuary, kNone},
        {"2024-01-31T23:59:59z", kEndOfJanuary, kNone},
        // No time in either form.
        {"", kNone, kNone},
        {"yesterday", kNone, kNone},
        {"2024-01-31 23:59:59Z", kNone, kNone},
        {"2024-01-31T23:59Z", kNone, kNone},
        {"2024-1-31T23:59:59Z", kNone, kNone},
        {"2023-02-29T00:00:00Z", kNone, kNone},
        {"2024-13-01T00:00:00Z", kNone, kNone},
        {"2024-01-31T24:00:00Z", kNone, kNone},
        {"2024-01-31T23:60:00Z", kNone, kNone},
        {"2024-01-31T23:59:59.Z", kNone, kNone},
        {"2024-01-31T23:59:59ZZ", kNone, kNone},
        {"2024-01-31T23:59:59+24:00", kNone, kNone},
        {"2024-01-31T23:59:59+0100", kNone, kNone},
        {"2024-01-31T23:59:59+01:00 ", kNone, kNone},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadTimeText(c.text, kRfc3339), c.rfc3339);
        EXPECT_EQ(ReadTimeText(c.text, kIsoUtcUnlessZoned), c.isoUtcUnlessZoned);
    }
}

// What is written reads back as the same instant in either form, also
// before 1970 and far beyond the C library's range.
TEST(TimeTexts, WrittenTextsReadBack) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {kEndOfJanuary, "2024-01-31T23:59:59.000Z"},
        {-1, "1969-12-31T23:59:59.000Z"},
        {253402300799, "9999-12-31T23:59:59.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(WriteTimeText(c.first), c.second);
        EXPECT_EQ(ReadTimeText(c.second, kRfc3339), c.first);
        EXPECT_EQ(ReadTimeText(c.second, kIsoUtcUnlessZoned), c.first);
    }
}

}  // namespace
