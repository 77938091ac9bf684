#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/LinkFile.h"

namespace {

namespace fs = std::filesystem;

class LinkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("oxel-link-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "link.conf").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder;
    std::string path;
};

TEST_F(LinkFileTest, ReadsSettingsAndKeepsValuesVerbatim) {
    Write("# comment\n\n ProxyServer = proxy.local\r\nPassword=a=b==\nEmpty=\n");
    LinkFile link(path);
    std::wstring value;
    EXPECT_TRUE(link.GetValue(L"ProxyServer", value));
    EXPECT_EQ(value, L" proxy.local");
    EXPECT_TRUE(link.GetValue(L"Password", value));
    EXPECT_EQ(value, L"a=b==");
    value = L"untouched";
    EXPECT_TRUE(link.GetValue(L"Empty", value));
    EXPECT_EQ(value, L"");
    value = L"untouched";
    EXPECT_FALSE(link.GetValue(L"# comment", value));
    EXPECT_FALSE(link.GetValue(L"Missing", value));
    EXPECT_EQ(value, L"untouched");
}

TEST_F(LinkFileTest, RenewedValueIsWrittenAtOnceKeepingTheRestAndPrivate) {
    Write("# my link\nProxyServer=p\nPassword=old\n\nWSTempPath=/tmp\n");
    ::chmod(path.c_str(), 0644);
    LinkFile link(path);
    link.SetValue(L"Password", L"r\u00e9newed");
    EXPECT_EQ(Read(), "# my link\nProxyServer=p\nPassword=r\xC3\xA9newed\n\nWSTempPath=/tmp\n");
    link.SetValue(L"NewKey", L"v");
    EXPECT_EQ(Read(), "# my link\nProxyServer=p\nPassword=r\xC3\xA9newed\n\nWSTempPath=/tmp\nNewKey=v\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(link.Healthy());
    // Only the link itself is left: no temporary files beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The storage objects of parallel transfers share one link and store
// renewed tokens from threads of their own: every value read is one that
// was written whole, and the file ends with the last value of each key.
TEST_F(LinkFileTest, ValuesSetAndReadFromSeveralThreadsStayWhole) {
    Write("Password=start\n");
    LinkFile link(path);
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<std::thread> threads;
    std::vector<int> torn(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::wstring key = L"Key" + std::to_wstring(t);
            for (int round = 0; round < kRounds; ++round) {
                link.SetValue(key.c_str(), L"value-" + std::to_wstring(round));
                link.SetValue(L"Password", L"token-" + std::to_wstring(t) + L"-" + std::to_wstring(round));
                std::wstring value;
                if (!link.GetValue(L"Password", value) || value.rfind(L"token-", 0) != 0) ++torn[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(torn[t], 0) << "thread " << t;
    EXPECT_TRUE(link.Healthy());
    const std::string text = Read();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(text.find("Key" + std::to_string(t) + "=value-" + std::to_string(kRounds - 1) + "\n"),
                  std::string::npos)
            << text;
    LinkFile again(path);
    std::wstring last;
    ASSERT_TRUE(again.GetValue(L"Password", last));
    EXPECT_EQ(last.rfind(L"token-", 0), 0u) << last;
}

TEST_F(LinkFileTest, MissingFileIsCreatedOnFirstWrite) {
    LinkFile link(path);
    std::wstring value;
    EXPECT_FALSE(link.GetValue(L"Password", value));
    link.SetValue(L"Password", L"token");
    EXPECT_EQ(Read(), "Password=token\n");
}

TEST_F(LinkFileTest, ValuesThatCannotBeStoredAreRefusedLoudly) {
    Write("Password=old\n");
    LinkFile link(path);
    link.SetValue(L"Password", L"two\nlines");
    EXPECT_FALSE(link.Healthy());
    EXPECT_EQ(Read(), "Password=old\n");
}

TEST_F(LinkFileTest, FailedWriteBackLeavesTheOldFileAndMarksTheRun) {
    LinkFile link((folder / "no-such-folder" / "link.conf").string());
    link.SetValue(L"Password", L"token");
    EXPECT_FALSE(link.Healthy());
    std::wstring value;
    EXPECT_TRUE(link.GetValue(L"Password", value));  // still usable in this run
}

TEST_F(LinkFileTest, RunValuesAreSeenButNeverSaved) {
    Write("Password=stored\n");
    LinkFile link(path);
    link.Override("ProxyPassword", "s3cret");
    link.Override("Password", "given");
    std::wstring value;
    EXPECT_TRUE(link.GetValue(L"Password", value));
    EXPECT_EQ(value, L"given");
    link.SetValue(L"Renewed", L"yes");
    EXPECT_EQ(Read(), "Password=stored\nRenewed=yes\n");
    // What the plug-in sets wins over the run's value from then on.
    link.SetValue(L"Password", L"renewed");
    EXPECT_TRUE(link.GetValue(L"Password", value));
    EXPECT_EQ(value, L"renewed");
    EXPECT_EQ(Read(), "Password=renewed\nRenewed=yes\n");
}

// The lock belongs to whatever file holds the link's name: after a
// write-back replaced the file, the new one is locked as well.
TEST_F(LinkFileTest, LockFollowsTheFileThatWriteBackPutsInPlace) {
    Write("Password=old\n");
    const auto lockedByOther = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    };
    {
        LinkFile link(path, LinkFile::Locking::Exclusive);
        EXPECT_TRUE(lockedByOther());
        link.SetValue(L"Password", L"new");
        EXPECT_TRUE(lockedByOther());
    }
    EXPECT_FALSE(lockedByOther());
}

}  // namespace
