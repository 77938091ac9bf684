#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "HostProcess.h"
#include "PluginHarness.h"

namespace {

namespace fs = std::filesystem;
using harness::RunHost;

// plugin-host driving the local-folder probe plug-in: what the user of the
// host sees (exit status, files, link write-back, output streams).
class HostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("oxel-host-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remote = base / "remote";
        local = base / "local";
        fs::create_directories(remote);
        fs::create_directories(local);
        linkPath = (base / "link.conf").string();
        std::ofstream(linkPath) << "# probe link\nProbeRoot=" << remote.string() << "\n";
    }
    void TearDown() override { fs::remove_all(base); }

    harness::HostRun Host(std::vector<std::string> arguments, const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> all = {"--link", linkPath};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunHost(all, env);
    }

    static std::size_t EntriesIn(const fs::path& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    const std::string probe = OXEL_PROBE_PLUGIN;
    fs::path base, remote, local;
    std::string linkPath;
};

TEST_F(HostCommands, PutAndGetAreByteExactAndCarryTheModificationTime) {
    const std::string bytes = harness::PatternBytes(3 * 1024 * 1024 + 17);
    harness::WriteLocalFile(local / "data.bin", bytes);
    fs::last_write_time(local / "data.bin", fs::file_time_type::clock::now() - std::chrono::hours(240));

    auto put = Host({"put", probe, (local / "data.bin").string(), "data.bin"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "data.bin"), bytes);
    // Times travel in whole seconds.
    const auto seconds = [](fs::file_time_type t) {
        return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_EQ(seconds(fs::last_write_time(remote / "data.bin")), seconds(fs::last_write_time(local / "data.bin")));

    fs::create_directories(base / "restored");
    auto get = Host({"get", probe, "data.bin", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(base / "restored" / "data.bin"), bytes);
    EXPECT_EQ(seconds(fs::last_write_time(base / "restored" / "data.bin")),
              seconds(fs::last_write_time(remote / "data.bin")));
}

TEST_F(HostCommands, FailedDownloadLeavesNoFileBehind) {
    harness::WriteLocalFile(remote / "fail-read.bin", harness::PatternBytes(5 << 20));
    harness::WriteLocalFile(local / "fail-read.bin", "the previous version");
    auto get = Host({"get", probe, "fail-read.bin", (local / "fail-read.bin").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("[error] Probe: read failed"), std::string::npos) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(local / "fail-read.bin"), "the previous version");
    EXPECT_EQ(EntriesIn(local), 1u);  // no partial file either
}

TEST_F(HostCommands, FailedUploadIsNeverCommitted) {
    harness::WriteLocalFile(local / "fail-write.bin", harness::PatternBytes(3 << 20));
    auto put = Host({"put", probe, (local / "fail-write.bin").string(), "fail-write.bin"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_EQ(EntriesIn(remote), 0u);
}

TEST_F(HostCommands, ExceptionFromThePluginIsAFailureNotACrash) {
    harness::WriteLocalFile(local / "throw-close", "x");
    auto put = Host({"put", probe, (local / "throw-close").string(), "throw-close"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("probe: close refused"), std::string::npos) << put.err;
}

struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
};

TEST_F(HostCommands, ExitStatusFollowsTheResult) {
    const std::vector<ExitCase> cases = {
        {"missing element", {"stat", probe, "nothing-here"}, 3},
        {"missing local file", {"put", probe, (local / "nothing").string(), "x"}, 1},
        {"unknown command", {"frobnicate", probe}, 2},
        {"unknown option", {"--bogus", "ls", probe}, 2},
        {"too few operands", {"put", probe, "only-one"}, 2},
        {"bad time", {"setattr", probe, "x", "--mtime", "yesterday"}, 2},
        {"missing plug-in", {"ls", "no_such_connector"}, 4},
        {"success", {"mkdir", probe, "a/b"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Host(c.arguments).exitStatus, c.exitStatus);
    }
    EXPECT_TRUE(fs::is_directory(remote / "a" / "b"));
}

TEST_F(HostCommands, RenewedSettingIsWrittenBackPrivately) {
    auto run = Host({"setattr", probe, "link:Password=renewed-token"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(harness::ReadLocalFile(linkPath), "# probe link\nProbeRoot=" + remote.string() + "\nPassword=renewed-token\n");
    struct stat info {};
    ASSERT_EQ(::stat(linkPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The secret is not shown anywhere by the host.
    EXPECT_EQ(run.err.find("renewed-token"), std::string::npos);
}

// The plug-ins echo on the wide standard output; a name outside ASCII must
// neither be mangled nor silence what comes after it, whatever the locale.
TEST_F(HostCommands, EchoOfNonAsciiNamesKeepsFlowing) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        auto run = Host({"mkdir", probe, "\xC3\xA4-\xF0\x9F\x98\x80"}, {{"LC_ALL", locale}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, "creating \xC3\xA4-\xF0\x9F\x98\x80\ndone with \xC3\xA4-\xF0\x9F\x98\x80\n");
        EXPECT_NE(run.err.find("[info] done with \xC3\xA4-\xF0\x9F\x98\x80"), std::string::npos) << run.err;
    }
}

TEST_F(HostCommands, ListingShowsEntries) {
    fs::create_directories(remote / "folder");
    harness::WriteLocalFile(remote / "file.txt", "12345");
    auto run = Host({"ls", probe});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("folder"), std::string::npos);
    EXPECT_NE(run.out.find("5  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("file.txt"), std::string::npos);
}

TEST(HostInfo, LoadsEveryInstalledPluginIntoOneProcessAndMasksSecrets) {
    auto run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "info"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* name : {"Yandex Disk", "OneDrive for Business", "Google Drive", "Dropbox Business", "PostgreSQL"})
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
    EXPECT_NE(run.out.find("client secret:      ******"), std::string::npos);
    EXPECT_EQ(run.out.find(PLACEHOLDER_YADISK_SECRET), std::string::npos);
}

TEST(HostInfo, HelpNamesEveryCommand) {
    auto run = RunHost({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* command : {"info", "ls", "stat", "mkdir", "rmdir", "rm", "put", "get", "setattr", "--link"})
        EXPECT_NE(run.out.find(command), std::string::npos) << command;
}

}  // namespace
