// Requests as the log shows them: everything but the credentials.
#include <gtest/gtest.h>

#include "rest/RequestText.h"

namespace {

using OxelLib::http::request;

struct TextCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string uri;
    std::string expected;
};

class RequestTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RequestTextTest, ShowsTheRequestWithItsCredentialsMasked) {
    const TextCase& c = GetParam();
    request request(OxelLib::http::methods::GET, c.uri);
    for (const auto& header : c.headers) request.SetHeader(header.first, header.second);

    const std::string text = OxelLib::http::RequestText(request, "https://api.example/v1.0");

    EXPECT_EQ(text, c.expected);
    for (const auto& header : c.headers) {
        if (OxelLib::http::IsCredentialName(header.first)) {
            const std::string secret = header.second.substr(header.second.find(' ') + 1);
            EXPECT_EQ(text.find(secret), std::string::npos) << header.first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTextTest,
    ::testing::Values(
        TextCase{"BearerToken",
                 {{"Authorization", "Bearer at-SECRET"}, {"Accept", "application/json"}},
                 "/drive/root:/a%20b:",
                 "GET https://api.example/v1.0/drive/root:/a%20b:\r\nAuthorization: Bearer ***\r\n"
                 "Accept: application/json\r\n"},
        TextCase{"ProxyAndCookies",
                 {{"Proxy-Authorization", "Basic dXNlcjpwYXNz"}, {"Cookie", "session=s3cret"}},
                 "/x",
                 "GET https://api.example/v1.0/x\r\nProxy-Authorization: Basic ***\r\nCookie: ***\r\n"},
        TextCase{"CredentialsInTheQuery",
                 {},
                 "/x?access_token=at-SECRET&$select=name,size&code=c0de&pageToken=pt",
                 "GET https://api.example/v1.0/x?access_token=***&$select=name,size&code=***&pageToken=***\r\n"},
        TextCase{"NothingToMask", {{"Content-Type", "application/json"}}, "/drive/root/children",
                 "GET https://api.example/v1.0/drive/root/children\r\nContent-Type: application/json\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(RequestText, EndsWithTheBodyTheCallerNames) {
    request request(OxelLib::http::methods::POST, "/drive/root/children");
    const std::string text = OxelLib::http::RequestText(request, "https://api.example/v1.0/", R"({"name": "a"})");
    EXPECT_EQ(text, "POST https://api.example/v1.0/drive/root/children\r\n\r\n{\"name\": \"a\"}");
}

}  // namespace
