// The pieces of the Dropbox connectors that need no service: the argument
// header's escapes, error paths, the service's words, the throttling signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "DropboxArgument.h"
#include "DropboxErrors.h"
#include "rest/transport/Answer.h"

namespace {

using OxelLib::json::value;

value PathArgument(const std::string& path) {
    value argument = value::Object();
    argument["path"] = value::String(path);
    return argument;
}

// The value of a JSON text of the cases; a text that is none fails the test.
value Parsed(const std::string& text) {
    const auto parsed = value::Parse(text);
    if (!parsed) {
        ADD_FAILURE() << "no JSON: " << text;
        return value();
    }
    return *parsed;
}

struct EscapeCase {
    const char* name;
    std::string path;  // UTF-8
    std::string header;
};

// Every character outside printable ASCII as "\u" and the four hexadecimal
// digits of each UTF-16 code unit; the JSON escapes of the serializer stay.
TEST(ArgumentHeader, IsAsciiWithTheServicesEscapes) {
    const EscapeCase cases[] = {
        {"plain ASCII", "/Ab c", R"({"path":"/Ab c"})"},
        {"accent", "/caf\xc3\xa9", R"({"path":"/caf\u00e9"})"},
        {"CJK", "/\xe6\x96\x87", R"({"path":"/\u6587"})"},
        {"beyond the BMP: a surrogate pair", "/\xf0\x9f\x98\x80", R"({"path":"/\ud83d\ude00"})"},
        {"DEL", "/a\x7f", R"({"path":"/a\u007f"})"},
        {"quote, backslash and control", "/\"\\\x01", R"({"path":"/\"\\\u0001"})"},
        {"the last code point", "/\xf4\x8f\xbf\xbf", R"({"path":"/\udbff\udfff"})"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = HeaderSafeJson(PathArgument(c.path));
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(Parsed(header).At("path").AsString(), c.path) << "a JSON reader gets the path back";
    }
}

TEST(ArgumentHeader, RefusesTextThatIsNotUtf8) {
    for (const std::string& bad : {std::string("/\xc3"), std::string("/\xc0\xaf"), std::string("/\xed\xa0\x80"),
                                  std::string("/\xf5\x80\x80\x80"), std::string("/\x80")}) {
        EXPECT_THROW(HeaderSafeJson(PathArgument(bad)), std::invalid_argument) << bad;
    }
}

TEST(ArgumentHeader, ReplacesAnEarlierArgument) {
    OxelLib::http::request request;
    SetRequestArgument(request, PathArgument("/a"));
    SetRequestArgument(request, PathArgument("/b"));
    EXPECT_EQ(request.Header("Dropbox-API-Arg"), std::optional<std::string>(R"({"path":"/b"})"));
    const auto& headers = request.Headers();
    EXPECT_EQ(std::count_if(headers.begin(), headers.end(),
                            [](const auto& header) { return header.first == "Dropbox-API-Arg"; }),
              1)
        << "one header, not one per argument";
}

struct ErrorPathCase {
    const char* error;
    const char* path;
};

TEST(ErrorPaths, FlattenTheTaggedUnionTagByTag) {
    const ErrorPathCase cases[] = {
        {R"({".tag": "other"})", "/other"},
        {R"({".tag": "path", "path": {".tag": "not_found"}})", "/path/not_found"},
        {R"({".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": "folder"}}})", "/path/conflict/folder"},
        {R"({".tag": "path_lookup", "path_lookup": {".tag": "not_found"}})", "/path_lookup/not_found"},
        {R"({".tag": "lookup_failed", "lookup_failed": {".tag": "incorrect_offset", "correct_offset": 10}})",
         "/lookup_failed/incorrect_offset"},
        {R"({".tag": "path", "path": {".tag": "malformed_path", "malformed_path": "a reason"}})",
         "/path/malformed_path"},
        {R"({"reason": {".tag": "too_many_requests"}})", ""},
        {R"("a text")", ""},
    };
    for (const ErrorPathCase& c : cases) {
        EXPECT_EQ(DropboxError::GetString(Parsed(c.error)), c.path) << c.error;
    }
}

struct WordsCase {
    const char* body;
    const char* summary;
    const char* message;
    const char* text;
};

TEST(ServiceWords, SummaryAndUserMessageOfEitherShape) {
    const WordsCase cases[] = {
        {R"({"error_summary": "path/not_found/.."})", "path/not_found", "", "path/not_found"},
        {R"({"error_summary": "too_many_write_operations/."})", "too_many_write_operations", "",
         "too_many_write_operations"},
        {R"({"error_summary": "reset"})", "reset", "", "reset"},
        {R"({"error_summary": "x/...", "user_message": "Say it"})", "x", "Say it", "x, description: Say it"},
        {R"({"error_summary": "x/..", "user_message": {"locale": "en", "text": "Said"}})", "x", "Said",
         "x, description: Said"},
        {R"({"error_summary": "x/..", "user_message": {"locale": "en"}})", "x", "", "x"},
        {R"({"error_summary": "x/..", "user_message": 42})", "x", "", "x"},
        {R"({"user_message": "alone"})", "", "alone", "alone"},
        {R"([1, 2])", "", "", ""},
    };
    for (const WordsCase& c : cases) {
        const value body = Parsed(c.body);
        EXPECT_EQ(ErrorSummary(body), c.summary) << c.body;
        EXPECT_EQ(UserMessage(body), c.message) << c.body;
        EXPECT_EQ(ServiceErrorText(body), c.text) << c.body;
    }
}

struct OffsetCase {
    const char* error;
    bool known;
    std::uint64_t offset;
};

TEST(CorrectOffsets, OfAnAppendAndOfAFinish) {
    const OffsetCase cases[] = {
        {R"({".tag": "incorrect_offset", "correct_offset": 5242880})", true, 5242880},
        {R"({".tag": "lookup_failed", "lookup_failed": {".tag": "incorrect_offset", "correct_offset": 7}})", true, 7},
        {R"({".tag": "incorrect_offset", "correct_offset": 12.0})", true, 12},
        {R"({".tag": "incorrect_offset"})", false, 0},
        {R"({".tag": "incorrect_offset", "correct_offset": -1})", false, 0},
        {R"({".tag": "lookup_failed", "lookup_failed": {".tag": "closed"}})", false, 0},
        {R"({".tag": "path", "path": {".tag": "incorrect_offset", "correct_offset": 3}})", false, 0},
    };
    for (const OffsetCase& c : cases) {
        std::uint64_t offset = 0;
        EXPECT_EQ(CorrectOffset(Parsed(c.error), offset), c.known) << c.error;
        if (c.known) {
            EXPECT_EQ(offset, c.offset) << c.error;
        }
    }
}

struct ThrottleCase {
    const char* name;
    int status;
    const char* body;
    bool throttled;
    double asked;  // < 0: the service's rule names no wait
};

TEST(ThrottlingSigns, RateLimitsAndTooManyWriteOperations) {
    const ThrottleCase cases[] = {
        {"rate limit with its wait", 429, R"({"error": {"reason": {".tag": "too_many_requests"}, "retry_after": 0.5}})",
         true, 0.5},
        {"write operations, no wait named", 429, R"({"error": {"reason": {".tag": "too_many_write_operations"}}})",
         true, -1},
        {"finish's own error", 409,
         R"({"error_summary": "too_many_write_operations/.", "error": {".tag": "too_many_write_operations"}})", true,
         -1},
        {"a write's error", 409,
         R"({"error": {".tag": "path", "path": {".tag": "too_many_write_operations"}}})", true, -1},
        {"another conflict", 409, R"({"error": {".tag": "path", "path": {".tag": "not_found"}}})", false, -1},
        {"a reason we do not know", 429, R"({"error": {"reason": {".tag": "other"}}})", false, -1},
        {"no JSON", 429, "busy", false, -1},
        {"other status", 400, R"({"error": {"reason": {".tag": "too_many_requests"}}})", false, -1},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        web::http::http_response response(static_cast<web::http::status_code>(c.status));
        response.set_body(std::string(c.body), "application/json");
        OxelLib::http::answer held(response);
        OxelLib::http::throttle_answer answer(held);
        const auto verdict = DropboxThrottleRule(answer);
        EXPECT_EQ(verdict.throttled, c.throttled);
        EXPECT_EQ(verdict.askedSeconds.has_value(), c.asked >= 0);
        if (verdict.askedSeconds) {
            EXPECT_DOUBLE_EQ(*verdict.askedSeconds, c.asked);
        }
        EXPECT_EQ(response.extract_string(true).get(), c.body) << "the body stays for whoever reads it next";
    }
}

}  // namespace
