// The REST layer's JSON value: what its parser takes and refuses, what its
// writer produces, and how look-ups behave on what the services send.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "rest/Json.h"

namespace {

using OxelLib::json::json_error;
using OxelLib::json::value;
using kind = value::kind;

value Obj(std::initializer_list<std::pair<const char*, value>> members) {
    value v = value::Object();
    for (const auto& member : members) v[member.first] = member.second;
    return v;
}

std::string Nested(int depth, char open, const std::string& inner, char close) {
    return std::string(depth, open) + inner + std::string(depth, close);
}

std::string NestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

struct AcceptCase {
    const char* name;
    std::string text;
    value expected;
};

TEST(JsonParse, AcceptsWholeTextsAndReadsTheirValues) {
    const AcceptCase cases[] = {
        {"null", "null", value()},
        {"true", "true", value::Boolean(true)},
        {"false", "false", value::Boolean(false)},
        {"zero", "0", value::Number(0)},
        {"negative zero is the integer 0", "-0", value::Number(0)},
        {"largest int64", "9223372036854775807", value::Number(INT64_MAX)},
        {"smallest int64", "-9223372036854775808", value::Number(INT64_MIN)},
        {"one past the largest int64 is still an integer", "9223372036854775808",
         value::Number(std::uint64_t{9223372036854775808u})},
        {"one past the smallest int64 is real", "-9223372036854775809", value::Number(-9223372036854775808.0)},
        {"largest uint64 is an integer", "18446744073709551615", value::Number(UINT64_MAX)},
        {"one past the largest uint64 is real", "18446744073709551616", value::Number(18446744073709551616.0)},
        {"fraction is real", "1.0", value::Number(1.0)},
        {"negative fraction", "-0.25", value::Number(-0.25)},
        {"exponent is real", "1e2", value::Number(100.0)},
        {"signed upper-case exponent", "2E+3", value::Number(2000.0)},
        {"negative exponent", "-15e-1", value::Number(-1.5)},
        {"zero with exponent", "0e0", value::Number(0.0)},
        {"too small for a double reads as zero", "1e-400", value::Number(0.0)},
        {"subnormal", "5e-324", value::Number(std::numeric_limits<double>::denorm_min())},
        {"largest double", "1.7976931348623157e308", value::Number(DBL_MAX)},
        {"empty string", R"("")", value::String("")},
        {"simple escapes", R"("\"\\\/\b\f\n\r\t")", value::String("\"\\/\b\f\n\r\t")},
        {"escaped NUL", R"("a\u0000b")", value::String(std::string("a\0b", 3))},
        {"two-byte escape", R"("\u00e9")", value::String("\xC3\xA9")},
        {"three-byte escape, upper-case hex", R"("\u20AC")", value::String("\xE2\x82\xAC")},
        {"surrogate pair", R"("\ud83d\ude00")", value::String("\xF0\x9F\x98\x80")},
        {"largest code point by surrogates", R"("\udbff\udfff")", value::String("\xF4\x8F\xBF\xBF")},
        {"raw UTF-8 passed through", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
         value::String("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"DEL is no control character", "\"\x7F\"", value::String("\x7F")},
        {"empty array", "[]", value::Array()},
        {"empty object", "{}", value::Object()},
        {"white space around and inside", " \t\r\n[ 1 , { \"a\" : null } ]\n ",
         value::Array({value::Number(1), Obj({{"a", value()}})})},
        {"members keep their order", R"({"z":1,"a":2})", Obj({{"z", value::Number(1)}, {"a", value::Number(2)}})},
        {"nested containers", R"([[],[[]],{"a":[{}]}])",
         value::Array({value::Array(), value::Array({value::Array()}),
                       Obj({{"a", value::Array({value::Object()})}})})},
    };
    for (const auto& c : cases) {
        const auto parsed = value::Parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_EQ(*parsed, c.expected) << c.name << ": " << parsed->Serialize();
    }
}

TEST(JsonParse, RefusesWhatIsNotOneWholeJsonText) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"only white space", "  \n"},
        {"leading zero", "01"},
        {"negative leading zero", "-01"},
        {"two leading zeros before a fraction", "00.5"},
        {"plus sign", "+1"},
        {"lone minus", "-"},
        {"fraction without digits", "1."},
        {"fraction without integer part", ".5"},
        {"exponent without digits", "1e"},
        {"exponent with sign only", "1e+"},
        {"hexadecimal", "0x10"},
        {"beyond any double", "1e400"},
        {"negative beyond any double", "-1e400"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"negative Infinity", "-Infinity"},
        {"trailing garbage after a number", "1 2"},
        {"trailing garbage after an object", "{} x"},
        {"two texts", "[][]"},
        {"trailing comma in an array", "[1,]"},
        {"trailing comma in an object", R"({"a":1,})"},
        {"missing comma", "[1 2]"},
        {"missing colon", R"({"a" 1})"},
        {"unquoted name", "{a:1}"},
        {"single-quoted string", "'a'"},
        {"name that is no string", "{1:1}"},
        {"unclosed array", "[1"},
        {"unclosed object", R"({"a":1)"},
        {"unclosed string", R"("abc)"},
        {"mismatched brackets", "[}"},
        {"stray closing bracket", "]"},
        {"line comment", "[1 // one\n]"},
        {"block comment", "/* c */ 1"},
        {"misspelt literal", "tru"},
        {"literal with tail", "nullx"},
        {"upper-case literal", "True"},
        {"raw newline in a string", "\"a\nb\""},
        {"raw tab in a string", "\"a\tb\""},
        {"unknown escape", R"("\x41")"},
        {"short unicode escape", R"("\u12")"},
        {"non-hex unicode escape", R"("\u12G4")"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone high surrogate before text", R"("\ud800abc")"},
        {"lone low surrogate", R"("\udc00")"},
        {"high surrogate then a non-surrogate escape", R"("\ud800\u0041")"},
        {"two high surrogates", R"("\ud800\ud800")"},
        {"reversed surrogate pair", R"("\ude00\ud83d")"},
        {"stray continuation byte", "\"\x80\""},
        {"truncated two-byte sequence", "\"\xC3\""},
        {"overlong encoding of '/'", "\"\xC0\xAF\""},
        {"overlong three-byte encoding", "\"\xE0\x80\xAF\""},
        {"surrogate encoded in UTF-8", "\"\xED\xA0\x80\""},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"invalid lead byte", "\"\xFF\""},
        {"byte order mark", "\xEF\xBB\xBF{}"},
        {"NUL after the value", std::string("{}\0", 3)},
    };
    for (const auto& c : cases) EXPECT_FALSE(value::Parse(c.text).has_value()) << c.name;
}

TEST(JsonParse, NestingIsFollowedToTheLimitAndRefusedBeyondIt) {
    const int limit = value::kMaxDepth;
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", Nested(limit, '[', "", ']'), true},
        {"arrays one beyond", Nested(limit + 1, '[', "", ']'), false},
        {"objects at the limit", NestedObjects(limit), true},
        {"objects one beyond", NestedObjects(limit + 1), false},
        {"a scalar inside arrays at the limit", Nested(limit, '[', "7", ']'), true},
        {"an empty object inside arrays at the limit", Nested(limit - 1, '[', "{}", ']'), true},
        {"an empty object one beyond", Nested(limit, '[', "{}", ']'), false},
        // Far beyond: refused without following it down.
        {"a million openings", std::string(1000000, '['), false},
    };
    for (const auto& c : cases) EXPECT_EQ(value::Parse(c.text).has_value(), c.accepted) << c.name;

    // The deepest accepted value is really there, not cut short.
    const auto deepest = value::Parse(Nested(limit, '[', "7", ']'));
    ASSERT_TRUE(deepest.has_value());
    const value* v = &*deepest;
    for (int i = 0; i < limit; ++i) {
        ASSERT_TRUE(v->IsArray()) << i;
        ASSERT_EQ(v->Size(), 1u) << i;
        v = &v->At(std::size_t{0});
    }
    EXPECT_EQ(v->AsInt64(), 7);
}

TEST(JsonParse, NumbersKeepWhetherTheyWereWholeWithin64Bits) {
    const struct {
        const char* text;
        kind expected;
    } cases[] = {
        {"12", kind::integer},
        {"-12", kind::integer},
        {"9223372036854775807", kind::integer},
        {"-9223372036854775808", kind::integer},
        {"9223372036854775808", kind::integer},
        {"18446744073709551615", kind::integer},
        {"18446744073709551616", kind::real},
        {"-9223372036854775809", kind::real},
        {"12.0", kind::real},
        {"12e0", kind::real},
        {"100000000000000000000000000000", kind::real},
    };
    for (const auto& c : cases) {
        const auto parsed = value::Parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->Kind(), c.expected) << c.text;
    }
    // A size one below the largest int64 keeps every digit.
    EXPECT_EQ(value::Parse("9223372036854775806")->AsInt64(), INT64_MAX - 1);
    // Sizes up to 2^64 - 1 keep every digit too, and are no int64.
    const value largest = *value::Parse("18446744073709551615");
    EXPECT_TRUE(largest.IsUInt64());
    EXPECT_EQ(largest.AsUInt64(), UINT64_MAX);
    EXPECT_THROW(largest.AsInt64(), json_error);
    EXPECT_EQ(largest.Serialize(), "18446744073709551615");
    EXPECT_FALSE(value::Parse("-1")->IsUInt64());
    EXPECT_THROW(value::Parse("-1")->AsUInt64(), json_error);
    EXPECT_EQ(value::Number(std::uint64_t{7}), value::Number(7));
}

TEST(JsonSerialize, WritesCompactTextWithOnlyTheNecessaryEscapes) {
    const struct {
        const char* name;
        value v;
        std::string expected;
    } cases[] = {
        {"null", value(), "null"},
        {"booleans", value::Array({value::Boolean(true), value::Boolean(false)}), "[true,false]"},
        {"int64 bounds", value::Array({value::Number(INT64_MIN), value::Number(INT64_MAX)}),
         "[-9223372036854775808,9223372036854775807]"},
        {"other integer types", value::Array({value::Number(std::uint32_t{4000000000u}), value::Number(short{-3})}),
         "[4000000000,-3]"},
        {"real with a fraction", value::Number(0.5), "0.5"},
        {"whole real keeps being a real", value::Number(3.0), "3.0"},
        {"negative zero", value::Number(-0.0), "-0.0"},
        {"large real", value::Number(1e300), "1e+300"},
        {"NaN as null", value::Number(std::nan("")), "null"},
        {"infinity as null", value::Number(std::numeric_limits<double>::infinity()), "null"},
        {"negative infinity as null", value::Number(-std::numeric_limits<double>::infinity()), "null"},
        {"quote and backslash", value::String("a\"b\\c"), R"("a\"b\\c")"},
        {"short escapes", value::String("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {"other control characters", value::String(std::string("\0\x01\x1f", 3)), R"("\u0000\u0001\u001f")"},
        {"slash, DEL and UTF-8 as they are", value::String("/\x7F\xC3\xA9\xF0\x9F\x98\x80"),
         "\"/\x7F\xC3\xA9\xF0\x9F\x98\x80\""},
        {"empty containers", value::Array({value::Array(), value::Object()}), "[[],{}]"},
        {"members in their order, names escaped",
         Obj({{"z", value::Number(1)}, {"a\"b", value::Array({value()})}, {"m", Obj({{"n", value::String("")}})}}),
         R"({"z":1,"a\"b":[null],"m":{"n":""}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.Serialize(), c.expected) << c.name;
}

TEST(JsonSerialize, WhatIsWrittenReadsBackAsTheSameValue) {
    const double reals[] = {0.1,
                            1.0 / 3.0,
                            -2.5e-8,
                            123456789.125,
                            1e21,
                            9007199254740993.0,
                            DBL_MAX,
                            -DBL_MAX,
                            DBL_MIN,
                            std::numeric_limits<double>::denorm_min(),
                            -0.0};
    for (const double d : reals) {
        const value written = value::Number(d);
        const auto read = value::Parse(written.Serialize());
        ASSERT_TRUE(read.has_value()) << written.Serialize();
        EXPECT_EQ(read->Kind(), kind::real) << written.Serialize();
        EXPECT_EQ(read->AsDouble(), d) << written.Serialize();
        EXPECT_EQ(std::signbit(read->AsDouble()), std::signbit(d)) << written.Serialize();
    }

    std::string everyByte;
    for (int c = 1; c < 0x80; ++c) everyByte += static_cast<char>(c);
    const value structured =
        Obj({{"name", value::String(everyByte)},
             {"sizes", value::Array({value::Number(INT64_MAX), value::Number(INT64_MIN), value::Number(0)})},
             {"nested", Obj({{"deep", value::Array({Obj({{"x", value::Number(1.5)}}), value(), value::Boolean(false)})}})},
             {"text", value::String("\xE2\x82\xAC \xF0\x9F\x98\x80 \"q\" \\ \n")}});
    const auto read = value::Parse(structured.Serialize());
    ASSERT_TRUE(read.has_value()) << structured.Serialize();
    EXPECT_EQ(*read, structured);

    // A compact text comes back character for character.
    const std::string compact = R"({"a":[1,-2,3.5,"x\n",true,null,{}],"b":{"c":[]}})";
    EXPECT_EQ(value::Parse(compact)->Serialize(), compact);
}

TEST(JsonValue, LookUpsOnValuesThatAreNoObjects) {
    const struct {
        const char* name;
        value v;
    } cases[] = {
        {"null", value()},
        {"boolean", value::Boolean(true)},
        {"integer", value::Number(5)},
        {"string", value::String("a")},
        {"array", value::Array({value::String("a")})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.v.Has("a")) << c.name;
        EXPECT_FALSE(c.v.HasString("a")) << c.name;
        EXPECT_EQ(c.v.Find("a"), nullptr) << c.name;
        EXPECT_THROW(c.v.At("a"), json_error) << c.name;
        EXPECT_THROW(c.v.AsObject(), json_error) << c.name;
        value copy = c.v;
        EXPECT_FALSE(copy.Erase("a")) << c.name;
        EXPECT_EQ(copy, c.v) << c.name;
    }
    for (const auto& c : cases) {
        if (c.v.IsArray()) continue;
        EXPECT_THROW(c.v.At(std::size_t{0}), json_error) << c.name;
    }
}

TEST(JsonValue, MembersOfAnObject) {
    value v = *value::Parse(R"({"s":"t","i":3,"r":2.5,"b":false,"o":{},"a":[],"n":null})");
    const struct {
        const char* name;
        bool string, number, integer, boolean, object, array;
    } cases[] = {
        {"s", true, false, false, false, false, false}, {"i", false, true, true, false, false, false},
        {"r", false, true, false, false, false, false}, {"b", false, false, false, true, false, false},
        {"o", false, false, false, false, true, false}, {"a", false, false, false, false, false, true},
        {"n", false, false, false, false, false, false}, {"absent", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(v.Has(c.name), std::string(c.name) != "absent") << c.name;
        EXPECT_EQ(v.HasString(c.name), c.string) << c.name;
        EXPECT_EQ(v.HasNumber(c.name), c.number) << c.name;
        EXPECT_EQ(v.HasInteger(c.name), c.integer) << c.name;
        EXPECT_EQ(v.HasBoolean(c.name), c.boolean) << c.name;
        EXPECT_EQ(v.HasObject(c.name), c.object) << c.name;
        EXPECT_EQ(v.HasArray(c.name), c.array) << c.name;
    }
    EXPECT_EQ(v.Size(), 7u);
    EXPECT_THROW(v.At("absent"), json_error);

    // Writing through At and operator[] changes the member in place.
    v.At("i") = value::Number(4);
    v["o"]["inner"] = value::String("x");
    v["new"] = value::Boolean(true);
    EXPECT_EQ(v.At("i").AsInt64(), 4);
    EXPECT_EQ(v.At("o").At("inner").AsString(), "x");
    EXPECT_EQ(v.AsObject().back().first, "new");
    EXPECT_EQ(v.Size(), 8u);

    EXPECT_TRUE(v.Erase("s"));
    EXPECT_FALSE(v.Erase("s"));
    EXPECT_FALSE(v.Has("s"));
    EXPECT_EQ(v.Size(), 7u);
}

TEST(JsonValue, BuildingTurnsNullIntoTheContainerAndRefusesOtherKinds) {
    value members;
    members["a"] = value::Number(1);
    EXPECT_TRUE(members.IsObject());
    EXPECT_EQ(members.Serialize(), R"({"a":1})");

    value items;
    items.Push(value::Number(1));
    items.Push(value::String("b"));
    EXPECT_TRUE(items.IsArray());
    EXPECT_EQ(items.Serialize(), R"([1,"b"])");
    EXPECT_EQ(items.At(std::size_t{1}).AsString(), "b");
    EXPECT_THROW(items.At(std::size_t{2}), json_error);
    items.AsArray().pop_back();
    EXPECT_EQ(items.Size(), 1u);

    value number = value::Number(1);
    EXPECT_THROW(number["a"], json_error);
    EXPECT_THROW(number.Push(value()), json_error);
    EXPECT_THROW(items["a"], json_error);
    EXPECT_THROW(members.Push(value()), json_error);
    EXPECT_EQ(number, value::Number(1));
}

TEST(JsonValue, DuplicatedNamesAreKeptAndTheFirstIsFound) {
    value v = *value::Parse(R"({"a":1,"b":true,"a":2})");
    EXPECT_EQ(v.Size(), 3u);
    EXPECT_EQ(v.At("a").AsInt64(), 1);
    EXPECT_EQ(v.Find("a")->AsInt64(), 1);
    EXPECT_EQ(v["a"].AsInt64(), 1);
    EXPECT_EQ(v.Serialize(), R"({"a":1,"b":true,"a":2})");

    v["a"] = value::Number(10);
    EXPECT_EQ(v.Serialize(), R"({"a":10,"b":true,"a":2})");

    // The second must not surface once the first has gone.
    EXPECT_TRUE(v.Erase("a"));
    EXPECT_FALSE(v.Has("a"));
    EXPECT_EQ(v.Serialize(), R"({"b":true})");
}

TEST(JsonValue, ReadsAsAKindItIsNot) {
    const value integer = value::Number(42);
    EXPECT_EQ(integer.AsInt64(), 42);
    EXPECT_EQ(integer.AsDouble(), 42.0);
    EXPECT_EQ(value::Number(INT64_MIN).AsInt64(), INT64_MIN);

    const struct {
        const char* name;
        double d;
        bool whole;
        std::int64_t n;
    } reals[] = {
        {"whole real", 3.0, true, 3},
        {"negative whole real", -7.0, true, -7},
        {"smallest int64 as a real", -9223372036854775808.0, true, INT64_MIN},
        {"fraction", 3.5, false, 0},
        {"2^63 is one past the range", 9223372036854775808.0, false, 0},
        {"far beyond", 1e30, false, 0},
        {"NaN", std::nan(""), false, 0},
        {"infinity", std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : reals) {
        const value v = value::Number(c.d);
        if (c.whole) {
            EXPECT_EQ(v.AsInt64(), c.n) << c.name;
        } else {
            EXPECT_THROW(v.AsInt64(), json_error) << c.name;
        }
    }

    const value text = value::String("42");
    EXPECT_THROW(text.AsInt64(), json_error);
    EXPECT_THROW(text.AsDouble(), json_error);
    EXPECT_THROW(text.AsBool(), json_error);
    EXPECT_THROW(text.AsArray(), json_error);
    EXPECT_THROW(integer.AsString(), json_error);
    EXPECT_THROW(value().AsBool(), json_error);
    EXPECT_THROW(value::Boolean(true).AsInt64(), json_error);
}

TEST(JsonValue, ErrorsNameWhatWasAskedForButNeverTheValue) {
    const value v = *value::Parse(R"({"token":"tok-SECRET-1","count":7})");
    const auto message = [](const auto& read) {
        try {
            read();
        } catch (const json_error& e) {
            return std::string(e.what());
        }
        return std::string("(nothing thrown)");
    };

    const std::string absent = message([&] { v.At("refresh_token"); });
    EXPECT_NE(absent.find("refresh_token"), std::string::npos) << absent;

    const std::string notAnObject = message([&] { v.At("token").At("inner"); });
    EXPECT_NE(notAnObject.find("inner"), std::string::npos) << notAnObject;
    EXPECT_EQ(notAnObject.find("tok-SECRET-1"), std::string::npos) << notAnObject;

    const std::string wrongKind = message([&] { v.At("token").AsInt64(); });
    EXPECT_NE(wrongKind, "(nothing thrown)");
    EXPECT_EQ(wrongKind.find("tok-SECRET-1"), std::string::npos) << wrongKind;
}

TEST(JsonValue, EqualityComparesKindAndContent) {
    const struct {
        const char* name;
        value a, b;
        bool equal;
    } cases[] = {
        {"integer and the same real", value::Number(1), value::Number(1.0), false},
        {"null and false", value(), value::Boolean(false), false},
        {"empty array and empty object", value::Array(), value::Object(), false},
        {"string and number", value::String("1"), value::Number(1), false},
        {"same members, other order", Obj({{"a", value()}, {"b", value()}}), Obj({{"b", value()}, {"a", value()}}),
         false},
        {"equal nested", *value::Parse(R"({"a":[1,{"b":"c"}]})"), *value::Parse(R"({ "a" : [ 1 , { "b" : "c" } ] })"),
         true},
        {"nested differ deep down", *value::Parse(R"({"a":[1,{"b":"c"}]})"), *value::Parse(R"({"a":[1,{"b":"d"}]})"),
         false},
        {"arrays of other lengths", value::Array({value()}), value::Array({value(), value()}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
    }
}

// A listing page as the services send one: entries ten levels down, some
// hundreds of KiB in all.
TEST(JsonParse, ReadsALargeDeepListing) {
    const int entries = 2500;
    std::string text;
    for (int level = 0; level < 9; ++level) text += "{\"level" + std::to_string(level) + "\":";
    text += "{\"value\":[";
    for (int i = 0; i < entries; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"01ABCDEF)" + std::to_string(i) + R"(!1234","name":"Report \u00e9t\u00e9 )" +
                std::to_string(i) + R"(.pdf","size":)" + std::to_string(1000000007LL * i) +
                R"(,"lastModifiedDateTime":"2026-12-31T23:59:59Z","file":{"mimeType":"application/pdf"}})";
    }
    text += "],\"@odata.nextLink\":null}";
    text += std::string(9, '}');
    ASSERT_GT(text.size(), 300u * 1024);

    const auto parsed = value::Parse(text);
    ASSERT_TRUE(parsed.has_value());
    const value* v = &*parsed;
    for (int level = 0; level < 9; ++level) v = &v->At("level" + std::to_string(level));
    const value& items = v->At("value");
    ASSERT_EQ(items.Size(), static_cast<std::size_t>(entries));
    const value& last = items.At(static_cast<std::size_t>(entries - 1));
    EXPECT_EQ(last.At("size").AsInt64(), 1000000007LL * (entries - 1));
    EXPECT_EQ(last.At("name").AsString(), "Report \xC3\xA9t\xC3\xA9 2499.pdf");
    EXPECT_EQ(last.At("file").At("mimeType").AsString(), "application/pdf");
}

}  // namespace
