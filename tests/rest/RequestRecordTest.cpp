// The request record the connectors fill in: percent-encoding of names and
// paths, query building on an address, headers without case, and bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rest/Request.h"

namespace {

using namespace OxelLib::http;
using OxelLib::json::value;

TEST(PercentEncoding, LeavesOnlyUnreservedBytesAndSlashesOfPaths) {
    const struct {
        const char* name;
        std::string text;
        std::string data;  // EncodeDataString
        std::string path;  // EncodePath
    } cases[] = {
        {"empty", "", "", ""},
        {"unreserved", "AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {"space", "a b", "a%20b", "a%20b"},
        {"slash", "/a/b/", "%2Fa%2Fb%2F", "/a/b/"},
        {"query and fragment characters", "?&=#", "%3F%26%3D%23", "%3F%26%3D%23"},
        {"percent and plus", "%+", "%25%2B", "%25%2B"},
        {"other reserved characters", ":@!$'()*,;[]", "%3A%40%21%24%27%28%29%2A%2C%3B%5B%5D",
         "%3A%40%21%24%27%28%29%2A%2C%3B%5B%5D"},
        {"quote, backslash and braces", "\"\\{}|^`<>", "%22%5C%7B%7D%7C%5E%60%3C%3E", "%22%5C%7B%7D%7C%5E%60%3C%3E"},
        {"UTF-8 bytes in upper-case hex", "\xC3\xA9/\xF0\x9F\x98\x80", "%C3%A9%2F%F0%9F%98%80",
         "%C3%A9/%F0%9F%98%80"},
        {"control bytes and DEL", std::string("\0\n\x7F", 3), "%00%0A%7F", "%00%0A%7F"},
        {"highest byte", "\xFF", "%FF", "%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDataString(c.text), c.data) << c.name;
        EXPECT_EQ(EncodePath(c.text), c.path) << c.name;
    }
}

TEST(Address, QueryParametersJoinWhatIsThere) {
    const struct {
        const char* name;
        std::string start;
        std::string expected;
    } cases[] = {
        {"empty address", "", "?q=a%20b%26c%3Dd"},
        {"path only", "/drive/items", "/drive/items?q=a%20b%26c%3Dd"},
        {"path with a query", "/drive/items?top=5", "/drive/items?top=5&q=a%20b%26c%3Dd"},
        {"absolute with a query", "https://api.example/v1?x=1", "https://api.example/v1?x=1&q=a%20b%26c%3Dd"},
        {"ends with its question mark", "/list?", "/list?q=a%20b%26c%3Dd"},
        {"ends with an ampersand", "/list?x=1&", "/list?x=1&q=a%20b%26c%3Dd"},
    };
    for (const auto& c : cases) {
        address target(c.start);
        target.AppendQuery("q", "a b&c=d");
        EXPECT_EQ(target.Text(), c.expected) << c.name;
    }

    address target("/files");
    target.AppendQuery("path", "/a b/\xC3\xA9").AppendEncodedQuery("fields", "name%2Csize").AppendQuery("$top", "10");
    EXPECT_EQ(target.Text(), "/files?path=%2Fa%20b%2F%C3%A9&fields=name%2Csize&%24top=10");

    const address fromLiteral = "/root:/a%20b:";
    EXPECT_EQ(fromLiteral.Text(), "/root:/a%20b:");
}

TEST(Request, HeadersAreMatchedWithoutCaseAndKeepTheirPlace) {
    request r(methods::POST, "/upload");
    EXPECT_EQ(r.Method(), "POST");
    EXPECT_EQ(r.Target().Text(), "/upload");

    r.SetHeader("Authorization", "Bearer one");
    r.SetHeader("Accept", "application/json");
    r.SetHeader("X-Trace", "t");
    r.SetHeader("AUTHORIZATION", "Bearer two");
    r.SetHeader("accept", "*/*");

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AUTHORIZATION", "Bearer two"}, {"accept", "*/*"}, {"X-Trace", "t"}};
    EXPECT_EQ(r.Headers(), expected);

    const struct {
        const char* name;
        std::optional<std::string> value;
    } lookUps[] = {
        {"authorization", "Bearer two"},
        {"Accept", "*/*"},
        {"x-trace", "t"},
        {"X-Trac", std::nullopt},
        {"X-Trace2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : lookUps) EXPECT_EQ(r.Header(c.name), c.value) << c.name;

    r.RemoveHeader("ACCEPT");
    EXPECT_EQ(r.Header("Accept"), std::nullopt);
    r.RemoveHeader("Not-There");
    const std::vector<std::pair<std::string, std::string>> remaining = {{"AUTHORIZATION", "Bearer two"},
                                                                        {"X-Trace", "t"}};
    EXPECT_EQ(r.Headers(), remaining);

    r.SetMethod(methods::DEL);
    r.SetTarget("/other");
    EXPECT_EQ(r.Method(), "DELETE");
    EXPECT_EQ(r.Target().Text(), "/other");
}

TEST(Request, EachBodyReplacesTheOneBefore) {
    request r;
    EXPECT_EQ(r.Method(), methods::GET);
    EXPECT_EQ(r.Body().what, request_body::kind::none);

    value json = value::Object();
    json["name"] = value::String("a \"b\"");
    json["size"] = value::Number(std::int64_t{5000000000});
    r.SetJsonBody(json);
    EXPECT_EQ(r.Body().what, request_body::kind::text);
    EXPECT_EQ(r.Body().contentType, "application/json");
    EXPECT_EQ(r.Body().text, R"({"name":"a \"b\"","size":5000000000})");

    const std::uint8_t bytes[] = {1, 2, 3};
    file_chunk chunk;
    chunk.data = bytes;
    chunk.size = sizeof bytes;
    chunk.offset = 4096;
    chunk.last = true;
    r.SetChunkBody(chunk);
    EXPECT_EQ(r.Body().what, request_body::kind::chunk);
    EXPECT_EQ(r.Body().contentType, "application/octet-stream");
    EXPECT_EQ(r.Body().text, "");
    // The bytes stay where they are: the body points at them.
    EXPECT_EQ(r.Body().chunk.data, bytes);
    EXPECT_EQ(r.Body().chunk.size, 3u);
    EXPECT_EQ(r.Body().chunk.offset, 4096u);
    EXPECT_TRUE(r.Body().chunk.last);

    r.SetFileBody("relative/file.bin");
    EXPECT_EQ(r.Body().what, request_body::kind::file);
    EXPECT_EQ(r.Body().contentType, "application/octet-stream");
    EXPECT_EQ(r.Body().path, "relative/file.bin");
    EXPECT_EQ(r.Body().chunk.data, nullptr);

    r.SetTextBody("grant_type=x", "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Body().what, request_body::kind::text);
    EXPECT_EQ(r.Body().contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Body().text, "grant_type=x");
    EXPECT_EQ(r.Body().path, "");

    r.SetTextBody("plain");
    EXPECT_EQ(r.Body().contentType, "text/plain; charset=utf-8");

    r.ClearBody();
    EXPECT_EQ(r.Body().what, request_body::kind::none);
    EXPECT_EQ(r.Body().text, "");
    EXPECT_EQ(r.Body().contentType, "");
}

}  // namespace
