// The test seam CONNECTOR_ORIGIN_*: loopback origins only, since the token
// endpoint receives the refresh token and the client secret. Each case runs
// plugin-host in a process of its own (the seam is read at load time) and
// reads the endpoints off `info`, which sends nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "HostProcess.h"

namespace {

struct OriginCase {
    std::string origin;
    bool taken;
};

std::ostream& operator<<(std::ostream& out, const OriginCase& c) { return out << c.origin; }

class EndpointOrigin : public ::testing::TestWithParam<OriginCase> {};

std::vector<std::string> LinesWith(const std::string& text, const std::string& fragment) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST_P(EndpointOrigin, OnlyLoopbackOriginsReplaceTheEndpoints) {
    const OriginCase& c = GetParam();
    const auto run = harness::RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "info", "yadisk"},
                                      {{"CONNECTOR_ORIGIN_YADISK", c.origin}});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const auto endpoint = LinesWith(run.out, "token endpoint:");
    ASSERT_EQ(endpoint.size(), 1u) << run.out;
    const std::string expected = c.taken ? c.origin + "/token" : "https://oauth.yandex.ru/token";
    EXPECT_EQ(endpoint[0].substr(endpoint[0].find("http")), expected);
    const auto warnings = LinesWith(run.err, "CONNECTOR_ORIGIN_YADISK");
    if (c.taken) {
        EXPECT_TRUE(warnings.empty()) << run.err;
    } else {
        ASSERT_EQ(warnings.size(), 1u) << run.err;
        EXPECT_EQ(warnings[0], "CONNECTOR_ORIGIN_YADISK=\"" + c.origin +
                                   "\" ignored: only loopback origins (127.0.0.0/8, [::1], localhost) are taken");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointOrigin,
    ::testing::Values(OriginCase{"https://127.0.0.1:8443", true}, OriginCase{"http://127.45.6.7", true},
                      OriginCase{"https://[::1]:8443", true}, OriginCase{"https://LocalHost:1", true},
                      OriginCase{"https://example.com", false}, OriginCase{"https://10.0.0.1:8443", false},
                      // A user part before a loopback-looking text names another host.
                      OriginCase{"https://127.0.0.1@example.com", false},
                      OriginCase{"https://127.0.0.1.example.com", false},
                      OriginCase{"https://localhost.example.com:443", false},
                      OriginCase{"https://[::2]:8443", false}, OriginCase{"https://127.0.0.1:8443/path", false},
                      OriginCase{"ftp://127.0.0.1", false}, OriginCase{"127.0.0.1:8443", false},
                      OriginCase{"https://127.0.0.1:port", false}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
