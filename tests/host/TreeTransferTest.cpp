#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostProcess.h"
#include "PluginHarness.h"
#include "host/TreeTransfer.h"

namespace {

namespace fs = std::filesystem;



long long Seconds(const fs::path& path) {
    return std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path).time_since_epoch()).count();
}

// Every regular file below `root`, relative path to content.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = harness::ReadLocalFile(entry.path());
    return files;
}

// put -r and get -r through plugin-host and the local-folder probe plug-in.
class TreeTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("oxel-tree-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remote = base / "remote";
        fs::create_directories(remote);
        linkPath = (base / "link.conf").string();
        std::ofstream(linkPath) << "ProbeRoot=" << remote.string() << "\n";
    }
    void TearDown() override { fs::remove_all(base); }

    harness::HostRun Host(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--link", linkPath});
        return harness::RunHost(arguments);
    }

    const std::string probe = OXEL_PROBE_PLUGIN;
    fs::path base, remote;
    std::string linkPath;
};

TEST_F(TreeTransfer, RoundTripKeepsEveryByteNameAndTime) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "top.txt", "top");
    harness::WriteLocalFile(source / "empty.bin", "");
    harness::WriteLocalFile(source / "nested" / "deeper" / "big.bin", harness::PatternBytes(2 * 1024 * 1024 + 3));
    harness::WriteLocalFile(source / "\xC3\xA4rger" / "\xF0\x9F\x98\x80.txt", "unicode");
    fs::create_directories(source / "empty-folder");
    fs::last_write_time(source / "nested" / "deeper" / "big.bin",
                        fs::file_time_type::clock::now() - std::chrono::hours(1000));

    auto put = Host({"put", "-r", probe, source.string(), "backup"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(Tree(remote / "backup"), Tree(source));
    EXPECT_TRUE(fs::is_directory(remote / "backup" / "empty-folder"));

    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(Tree(base / "restored"), Tree(source));
    EXPECT_TRUE(fs::is_directory(base / "restored" / "empty-folder"));
    EXPECT_EQ(Seconds(base / "restored" / "nested" / "deeper" / "big.bin"),
              Seconds(source / "nested" / "deeper" / "big.bin"));
}

TEST_F(TreeTransfer, OneFailedFileIsReportedAndTheRestArrive) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "a.txt", "a");
    harness::WriteLocalFile(source / "sub" / "fail-write.bin", harness::PatternBytes(3 << 20));
    harness::WriteLocalFile(source / "sub" / "z.txt", "z");
    auto put = Host({"put", "-r", probe, source.string(), "backup"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("fail-write.bin' failed"), std::string::npos) << put.err;
    EXPECT_EQ(Tree(remote / "backup"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/z.txt", "z"}}));

    harness::WriteLocalFile(remote / "backup" / "sub" / "fail-read.bin", harness::PatternBytes(3 << 20));
    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("fail-read.bin' failed"), std::string::npos) << get.err;
    // Neither the failed file nor a partial copy of it is left.
    EXPECT_EQ(Tree(base / "restored"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/z.txt", "z"}}));
}

// get -r reads the whole tree inside one transaction of the plug-in (the
// probe refuses such files outside one) and ends it after the last file.
TEST_F(TreeTransfer, GetReadsTheTreeInOneTransaction) {
    harness::WriteLocalFile(remote / "backup" / "needs-transaction.txt", "first");
    harness::WriteLocalFile(remote / "backup" / "sub" / "needs-transaction-too.txt", "second");
    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(Tree(base / "restored"), Tree(remote / "backup"));
    EXPECT_NE(get.out.find("Probe: transaction committed"), std::string::npos) << get.out;
}

TEST_F(TreeTransfer, MissingRemoteFolderFailsCleanly) {
    auto get = Host({"get", "-r", probe, "nothing-here", (base / "restored").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("listing 'nothing-here' failed (result 3)"), std::string::npos) << get.err;
}

TEST_F(TreeTransfer, FolderWithoutRecursionIsRefused) {
    fs::create_directories(base / "folder");
    EXPECT_EQ(Host({"put", probe, (base / "folder").string(), "x"}).exitStatus, 1);
    EXPECT_FALSE(fs::exists(remote / "x"));
}

TEST(RemoteNames, OnlyPlainNamesBecomeLocalPaths) {
    for (const char* bad : {"", ".", "..", "a/b", "../etc", "/abs"}) EXPECT_FALSE(IsSafeLocalName(bad)) << bad;
    for (const char* good : {"a", "...", "a\\b", ".hidden", "\xC3\xA4"}) EXPECT_TRUE(IsSafeLocalName(good)) << good;
    EXPECT_EQ(JoinRemote(L"", L"a"), L"a");
    EXPECT_EQ(JoinRemote(L"x", L"a"), L"x/a");
    EXPECT_EQ(JoinRemote(L"x\\", L"a"), L"x\\a");
}

}  // namespace
