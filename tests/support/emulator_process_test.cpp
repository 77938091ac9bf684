// gtest first: cpprest's U() macro breaks gtest headers included after it.
#include <gtest/gtest.h>

#include "emulator_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using testsupport::Bytes;
using testsupport::EmulatorProcess;
using testsupport::ProxyProcess;
using testsupport::ThrowawayCa;
using web::http::methods;
using web::http::client::http_client;
using web::http::client::http_client_config;
using web::json::value;

namespace {

const char* kSource = EMULATOR_SOURCE_DIR;

http_client_config trusting(const std::string& caFile) {
    http_client_config config;
    config.set_timeout(std::chrono::seconds(10));
    config.set_ssl_context_callback(
        [caFile](boost::asio::ssl::context& ctx) { ctx.load_verify_file(caFile); });
    return config;
}

bool acceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST(EmulatorProcess, HttpsIsTrustedOnlyWithTheThrowawayCa) {
    ThrowawayCa ca;
    EmulatorProcess emu(kSource, "yadisk", &ca);
    ASSERT_EQ(emu.origin(), "https://127.0.0.1:" + std::to_string(emu.port()));
    emu.reset();  // the fixture's own client must trust the CA

    http_client trusted(emu.origin(), trusting(ca.certFile()));
    EXPECT_EQ(trusted.request(methods::GET, "/_control/oauth").get().status_code(), 200);

    ThrowawayCa other("Some Other CA");
    http_client untrusted(emu.origin(), trusting(other.certFile()));
    EXPECT_THROW(untrusted.request(methods::GET, "/_control/oauth").get(),
                 web::http::http_exception);
    http_client systemDefaults(emu.origin());
    EXPECT_THROW(systemDefaults.request(methods::GET, "/_control/oauth").get(),
                 web::http::http_exception);
}

TEST(EmulatorProcess, FilesRoundTripWithBinaryContentAndUnicodePaths) {
    EmulatorProcess emu(kSource, "yadisk");
    const Bytes bytes = {0x00, 0xff, '\r', '\n', 0x80, '%', '+', 0x00};
    const std::string path = "/Папка с пробелом/a+b%20c.bin";
    value props = value::object();
    props["k"] = value::string("v");
    emu.putFile(path, bytes, props);

    EXPECT_TRUE(emu.exists(path));
    EXPECT_TRUE(emu.exists("disk:/Папка с пробелом"));
    EXPECT_FALSE(emu.exists("/Папка с пробелом/a b c.bin"));
    EXPECT_EQ(emu.fileBytes(path), bytes);
    EXPECT_EQ(emu.fileSha256(path), testsupport::sha256Hex(bytes));
    EXPECT_EQ(emu.customProperties(path).at("k").as_string(), "v");
    EXPECT_THROW(emu.fileBytes("/missing"), std::runtime_error);
}

TEST(EmulatorProcess, GeneratedContentMatchesTheLocalGenerator) {
    EmulatorProcess emu(kSource, "yadisk");
    const std::size_t size = 3 * 1024 * 1024 + 17;
    emu.putGeneratedFile("/big.bin", size, "seven");
    const Bytes expected = testsupport::generatedBytes(size, "seven");
    EXPECT_EQ(emu.fileInfo("/big.bin").at("size").as_number().to_uint64(), size);
    EXPECT_EQ(emu.fileSha256("/big.bin"), testsupport::sha256Hex(expected));
    EXPECT_NE(testsupport::sha256Hex(testsupport::generatedBytes(size, "eight")),
              testsupport::sha256Hex(expected));
}

TEST(EmulatorProcess, ApiCallsAreJournaledAndFaultsFire) {
    EmulatorProcess emu(kSource, "yadisk");
    emu.seedAccessToken("at-test");
    value rule = value::object();
    rule["path"] = value::string("/v1/disk");
    rule["status"] = value::number(503);
    emu.queueFault(rule);

    http_client api(emu.origin(), emu.clientConfig());
    web::http::http_request req(methods::GET);
    req.set_request_uri("/v1/disk/resources?path=%2F");
    req.headers().add("Authorization", "OAuth at-test");
    EXPECT_EQ(api.request(req).get().status_code(), 503);
    web::http::http_request again(methods::GET);
    again.set_request_uri("/v1/disk/resources?path=%2F");
    again.headers().add("Authorization", "OAuth at-test");
    EXPECT_EQ(api.request(again).get().status_code(), 200);

    const value journal = emu.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal.at(0).at("status").as_integer(), 503);
    EXPECT_EQ(journal.at(1).at("query").at("path").as_string(), "/");
    emu.clearJournal();
    EXPECT_EQ(emu.journal().size(), 0u);
}

TEST(EmulatorProcess, DestructorStopsTheChild) {
    int port = 0;
    {
        EmulatorProcess emu(kSource, "yadisk");
        port = emu.port();
        ASSERT_TRUE(acceptsConnections(port));
    }
    EXPECT_FALSE(acceptsConnections(port));
}

TEST(ProxyProcess, TunnelsHttpsOnlyWithCredentials) {
    ThrowawayCa ca;
    EmulatorProcess emu(kSource, "yadisk", &ca);
    ProxyProcess proxy(kSource, "user", "secret");

    auto viaProxy = [&](const std::string& user, const std::string& password) {
        http_client_config config = trusting(ca.certFile());
        web::web_proxy webProxy(proxy.uri());
        if (!user.empty()) webProxy.set_credentials(web::credentials(user, password));
        config.set_proxy(webProxy);
        http_client client(emu.origin(), config);
        return client.request(methods::GET, "/_control/oauth").get().status_code();
    };

    EXPECT_EQ(viaProxy("user", "secret"), 200);
    EXPECT_ANY_THROW(viaProxy("", ""));

    const value journal = proxy.journal();
    ASSERT_GE(journal.size(), 2u);
    const value& first = journal.at(0);
    EXPECT_EQ(first.at("type").as_string(), "tunnel");
    EXPECT_EQ(first.at("target").as_string(), "127.0.0.1:" + std::to_string(emu.port()));
    EXPECT_EQ(first.at("status").as_integer(), 200);
    EXPECT_EQ(journal.at(journal.size() - 1).at("status").as_integer(), 407);
}
