#include "ProbeHost.h"

#include <fcntl.h>
#include <sys/file.h>

#include <future>

#include "WaitFor.h"
#include "emulator_process.h"

namespace {

namespace fs = std::filesystem;

// The link file as plugin-host treats it: it must exist and be writable
// before a plug-in runs, values given with --set stay in the run, and one
// run at a time uses it.
class HostLink : public ProbeHost {};

TEST_F(HostLink, MissingLinkIsRefusedBeforeThePluginRuns) {
    const std::string typo = (base / "lnik.conf").string();
    auto run = harness::RunHost({"--link", typo, "mkdir", probe, "x"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("no link file '" + typo + "'"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(typo));
}

TEST_F(HostLink, ByteOrderMarkIsAcceptedAndKept) {
    std::ofstream(linkPath, std::ios::trunc) << "\xEF\xBB\xBFProbeRoot=" << remote.string() << "\n";
    auto run = Host({"mkdir", probe, "made"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(remote / "made"));
    ASSERT_EQ(Host({"setattr", probe, "link:Password=renewed"}).exitStatus, 0);
    EXPECT_EQ(harness::ReadLocalFile(linkPath), "\xEF\xBB\xBFProbeRoot=" + remote.string() + "\nPassword=renewed\n");
}

// A renewed token that cannot be stored is lost with the old one, which
// the service has retired: nothing may run then.
TEST_F(HostLink, UnwritableLinkFolderIsRefusedBeforeThePluginRuns) {
    const uid_t nobody = 65534;  // root passes every permission check; the host runs as nobody here
    ASSERT_EQ(::chown(base.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(linkPath.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(remote.c_str(), nobody, nobody), 0);
    fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    harness::HostOptions asNobody;
    asNobody.user = nobody;
    auto run = Host({"mkdir", probe, "made"}, asNobody);
    fs::permissions(base, fs::perms::owner_all);
    EXPECT_EQ(run.exitStatus, 4);
    EXPECT_NE(run.err.find("cannot be written: its folder '" + base.string() + "' takes no new file"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(remote / "made"));
}

TEST_F(HostLink, SetValuesAreNeverWrittenBack) {
    const std::string original = "# probe link\nProbeRoot=" + remote.string() + "\nPassword=stored\n";
    std::ofstream(linkPath, std::ios::trunc) << original;

    // The plug-in renews one setting: only that one changes in the file.
    auto run = Host({"--set", "ProxyPassword=s3cret", "--set", "WSTempPath=/elsewhere", "setattr", probe,
                     "link:Password=renewed"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(harness::ReadLocalFile(linkPath), "# probe link\nProbeRoot=" + remote.string() + "\nPassword=renewed\n");

    // The plug-in sees the run's value, and the file keeps its own.
    std::ofstream(linkPath, std::ios::trunc) << original;
    run = Host({"--set", "Password=given", "setattr", probe, "link:Other=x"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(harness::ReadLocalFile(linkPath), original + "Other=x\n");
    run = Host({"--set", "Password=given", "stat", probe, "link:Password"});
    EXPECT_NE(run.err.find("Password=given"), std::string::npos) << run.err;
}

// A second run waits for the first, says so, and then goes on.
TEST_F(HostLink, SecondRunWaitsForTheLink) {
    const int held = ::open(linkPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    harness::HostProcess second(WithLink({"mkdir", probe, "made"}));
    EXPECT_TRUE(WaitFor([&] { return second.ErrorSoFar().find("waiting for another run") != std::string::npos; }));
    EXPECT_FALSE(fs::exists(remote / "made"));
    ::close(held);
    const auto run = second.Wait();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(remote / "made"));
}

// Runs that rotate the refresh token, against the service emulator.
class HostLinkWithService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca = new testsupport::ThrowawayCa();
        emulator = new testsupport::EmulatorProcess(OXEL_SOURCE_DIR, "yadisk", ca);
    }
    static void TearDownTestSuite() {
        delete emulator;
        delete ca;
    }
    void SetUp() override {
        emulator->reset();
        emulator->seedOAuth(YADISK_ID, YADISK_SECRET, "first-refresh-token");
        folder = fs::temp_directory_path() / ("oxel-link-service-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        linkPath = (folder / "yadisk.link").string();
        std::ofstream(linkPath) << "Password=first-refresh-token\nWSTempPath=" << folder.string() << "\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    harness::HostRun Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--link", linkPath};
        all.insert(all.end(), arguments.begin(), arguments.end());
        harness::HostOptions options;
        options.environment = {{"CONNECTOR_ORIGIN_YADISK", emulator->origin()}, {"SSL_CERT_FILE", ca->certFile()}};
        return harness::RunHost(all, options);
    }

    static testsupport::ThrowawayCa* ca;
    static testsupport::EmulatorProcess* emulator;
    fs::path folder;
    std::string linkPath;
};

testsupport::ThrowawayCa* HostLinkWithService::ca = nullptr;
testsupport::EmulatorProcess* HostLinkWithService::emulator = nullptr;

TEST_F(HostLinkWithService, ParallelRunsOnOneLinkAllSucceedAndKeepALiveToken) {
    std::vector<std::future<harness::HostRun>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::async(std::launch::async, [this] { return Run({"ls", "yadisk"}); }));
    for (auto& run : runs) {
        const auto done = run.get();
        EXPECT_EQ(done.exitStatus, 0) << done.err;
    }
    const std::string link = harness::ReadLocalFile(linkPath);
    const auto tokens = emulator->refreshTokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_NE(link.find("Password=" + tokens[0] + "\n"), std::string::npos) << link;
}

TEST_F(HostLinkWithService, RefusedSignInSaysThatLoginIsNeeded) {
    std::ofstream(linkPath, std::ios::trunc) << "Password=retired-token\n";
    const auto run = Run({"ls", "yadisk"});
    EXPECT_EQ(run.exitStatus, 4);
    EXPECT_NE(run.err.find("sign in again: plugin-host --link " + linkPath + " login yadisk"), std::string::npos)
        << run.err;
}

}  // namespace

namespace {

// A plug-in that signs in, run without a stored sign-in (no link at all,
// or a link without "Password"), is refused before it runs, with the
// command that fixes it instead of a transport error or the service's
// refusal.
TEST(NotSignedIn, RefusedWithTheLoginCommand) {
    const fs::path folder = fs::temp_directory_path() / ("oxel-not-signed-in-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string linkPath = (folder / "empty.link").string();
    std::ofstream(linkPath) << "# no sign-in yet\nWSTempPath=" << folder.string() << "\n";
    for (const char* plugin : {"yadisk", "onedrive", "onedrive_biz", "gdrive", "dropbox", "dropbox_biz"}) {
        SCOPED_TRACE(plugin);
        struct Case {
            std::vector<std::string> linkArguments;
            std::string expected;
        };
        const std::vector<Case> cases = {
            {{"--link", linkPath}, "not signed in: run plugin-host --link " + linkPath + " login " + plugin},
            {{}, "not signed in: run plugin-host --link FILE login " + std::string(plugin)},
        };
        for (const Case& c : cases) {
            std::vector<std::string> arguments = {"--plugins-dir", OXEL_TEST_PLUGIN_DIR};
            arguments.insert(arguments.end(), c.linkArguments.begin(), c.linkArguments.end());
            arguments.insert(arguments.end(), {"ls", plugin});
            const auto run = harness::RunHost(arguments);
            EXPECT_EQ(run.exitStatus, 4) << run.err;
            EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        }
    }
    fs::remove_all(folder);
}

}  // namespace
