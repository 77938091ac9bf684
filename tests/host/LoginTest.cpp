#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "HostProcess.h"
#include "PluginHarness.h"
#include "emulator_process.h"
#include "host/Login.h"

namespace {

namespace fs = std::filesystem;


// plugin-host login against the service emulator: the "browser" is a
// program that opens the address as a person's browser would.
class Login : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator = new testsupport::EmulatorProcess(OXEL_SOURCE_DIR, "yadisk"); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    void SetUp() override {
        emulator->reset();
        emulator->seedOAuth(YADISK_ID, YADISK_SECRET, "seeded-refresh-token");
        folder = fs::temp_directory_path() / ("oxel-login-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        linkPath = (folder / "link.conf").string();
        std::ofstream(linkPath) << "# account\nWSTempPath=/tmp\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    harness::HostRun RunLogin(const std::string& browser) {
        return harness::RunHost({"--link", linkPath, "login", "yadisk", "--browser", browser, "--timeout", "20"},
                                {{"CONNECTOR_ORIGIN_YADISK", emulator->origin()}});
    }

    // A browser that follows the service's redirect to our loopback port,
    // or one that forges that redirect with another state.
    std::string ScriptBrowser(const std::string& body) {
        const fs::path script = folder / "browser.py";
        std::ofstream(script) << "import sys, urllib.parse, urllib.request\n"
                              << "url = sys.argv[1]\n"
                              << "query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)\n"
                              << body;
        return "python3 " + script.string();
    }

    static testsupport::EmulatorProcess* emulator;
    fs::path folder;
    std::string linkPath;
};

testsupport::EmulatorProcess* Login::emulator = nullptr;

TEST_F(Login, StoresTheIssuedRefreshTokenAndNothingElse) {
    auto run = RunLogin(ScriptBrowser("urllib.request.urlopen(url, timeout=10).read()\n"));
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    const std::string link = harness::ReadLocalFile(linkPath);
    const auto tokens = emulator->refreshTokens();
    ASSERT_FALSE(tokens.empty());
    bool stored = false;
    for (const auto& token : tokens) {
        if (token == "seeded-refresh-token") continue;
        stored = stored || link == "# account\nWSTempPath=/tmp\nPassword=" + token + "\n";
        EXPECT_EQ(run.out.find(token), std::string::npos) << "the token is shown";
        EXPECT_EQ(run.err.find(token), std::string::npos) << "the token is shown";
    }
    EXPECT_TRUE(stored) << link;
    EXPECT_NE(run.out.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << run.out;
}

// login --name keeps the link as a named remote in the user's configuration
// folder, made when missing, with the plug-in it belongs to; the remote then
// works without --link.
TEST_F(Login, NamedRemoteKeepsItsLinkInTheConfigurationFolder) {
    const fs::path config = folder / "config";
    const std::map<std::string, std::string> environment = {{"CONNECTOR_ORIGIN_YADISK", emulator->origin()},
                                                            {"XDG_CONFIG_HOME", config.string()}};
    auto run = harness::RunHost({"login", "--name", "work", "yadisk", "--browser",
                                 ScriptBrowser("urllib.request.urlopen(url, timeout=10).read()\n"), "--timeout", "20"},
                                environment);
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    const fs::path link = config / "oxel-plugins" / "remotes" / "work.link";
    const std::string text = harness::ReadLocalFile(link.string());
    EXPECT_NE(text.find("RemotePlugin=yadisk\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Password="), std::string::npos) << text;
    EXPECT_EQ(fs::status(link).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(link.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    auto remotes = harness::RunHost({"remotes"}, environment);
    EXPECT_EQ(remotes.out, "work\tyadisk\t" + link.string() + "\n") << remotes.err;
    auto ls = harness::RunHost({"ls", "work:"}, environment);
    EXPECT_EQ(ls.exitStatus, 0) << ls.err;
}

TEST_F(Login, ForgedRedirectWithAnotherStateIsRefused) {
    auto run = RunLogin(ScriptBrowser(
        "redirect = query['redirect_uri'][0]\n"
        "urllib.request.urlopen(redirect + '/?code=planted&state=not-ours', timeout=10).read()\n"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("state"), std::string::npos) << run.err;
    EXPECT_EQ(harness::ReadLocalFile(linkPath), "# account\nWSTempPath=/tmp\n");
}

TEST_F(Login, RefusalByTheServiceIsReported) {
    auto run = RunLogin(ScriptBrowser(
        "redirect = query['redirect_uri'][0]\n"
        "urllib.request.urlopen(redirect + '/?error=access_denied&state=' + query['state'][0], timeout=10).read()\n"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("access_denied"), std::string::npos) << run.err;
}

// A browser asks for its icon first; the page it finally shows must be
// framed by a Content-Length that matches it.
TEST_F(Login, StrayRequestsDoNotEndTheSignInAndThePageIsFramed) {
    auto run = RunLogin(ScriptBrowser(
        "import http.client\n"
        "redirect = urllib.parse.urlsplit(query['redirect_uri'][0])\n"
        "icon = http.client.HTTPConnection(redirect.hostname, redirect.port, timeout=10)\n"
        "icon.request('GET', '/favicon.ico')\n"
        "assert icon.getresponse().status == 404\n"
        "page = urllib.request.urlopen(url, timeout=10)\n"
        "body = page.read()\n"
        "assert int(page.headers['Content-Length']) == len(body), (page.headers['Content-Length'], len(body))\n"
        "assert body.endswith(b'</html>')\n"));
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    EXPECT_NE(harness::ReadLocalFile(linkPath).find("Password=rt-"), std::string::npos);
}

// The code exchange takes the link's proxy, as every request of the
// plug-ins does.
TEST_F(Login, CodeExchangeGoesThroughTheLinksProxy) {
    testsupport::ProxyProcess proxy(OXEL_SOURCE_DIR);
    std::ofstream(linkPath, std::ios::app) << "ProxyServer=127.0.0.1\nProxyPort=" << proxy.port() << "\n";
    auto run = RunLogin(ScriptBrowser("urllib.request.urlopen(url, timeout=10).read()\n"));
    ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;
    bool exchanged = false;
    const auto journal = proxy.journal();
    for (const auto& entry : journal.as_array())
        exchanged = exchanged || (entry.has_string_field("url") &&
                                  entry.at("url").as_string().find("/token") != std::string::npos);
    EXPECT_TRUE(exchanged) << journal.serialize();
}

TEST(LoginPieces, QueryValuesAreDecoded) {
    std::string value;
    EXPECT_TRUE(QueryValue("GET /?code=a%2Fb+c&state=s HTTP/1.1", "code", value));
    EXPECT_EQ(value, "a/b c");
    EXPECT_TRUE(QueryValue("GET /cb?x=1&state=s%3D HTTP/1.1", "state", value));
    EXPECT_EQ(value, "s=");
    EXPECT_FALSE(QueryValue("GET / HTTP/1.1", "code", value));
    EXPECT_FALSE(QueryValue("garbage", "code", value));
    EXPECT_EQ(UrlEncode("a b/c~"), "a%20b%2Fc~");
}

}  // namespace
