// Sizes and offsets as the services write them: whole numbers, doubles, and
// the garbled ones that must not pass for a count of bytes (a cast of a
// negative or huge double would be undefined, a negative whole number would
// wrap round to a huge size).
#include <gtest/gtest.h>

#include "rest/SizeField.h"

namespace {

using OxelLib::fields::ByteCount;
using OxelLib::fields::ReadSize;

struct CountCase {
    const char* name;
    const char* json;
    std::optional<std::uint64_t> count;
};

TEST(SizeField, OnlyCountsOfBytesAreRead) {
    const CountCase cases[] = {
        {"whole number", R"({"size": 70000})", 70000},
        {"zero", R"({"size": 0})", 0},
        {"largest 64-bit count", R"({"size": 18446744073709551615})", UINT64_MAX},
        {"double, rounded down", R"({"size": 1234.75})", 1234},
        {"negative whole number", R"({"size": -1})", std::nullopt},
        {"negative double", R"({"size": -0.5})", std::nullopt},
        {"double beyond 64 bits", R"({"size": 1e30})", std::nullopt},
        {"text", R"({"size": "70000"})", std::nullopt},
        {"absent", R"({"other": 1})", std::nullopt},
        {"no object", R"([1])", std::nullopt},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto object = OxelLib::json::value::Parse(c.json).value();
        EXPECT_EQ(ByteCount(object, "size"), c.count);

        CFileAttributes attributes;
        ReadSize(object, attributes);
        EXPECT_EQ((attributes.ValidFields & ValidField::Size) != 0, c.count.has_value());
        if (c.count) {
            EXPECT_EQ(attributes.Size, *c.count);
        }
    }
}

}  // namespace
