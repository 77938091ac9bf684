#include "ProbeHost.h"

namespace {

namespace fs = std::filesystem;

// --checksum: the service's hash of each file against the local bytes. The
// probe plug-in reports sha256 and md5 when the link asks it to, and the
// hashes of other bytes for a name holding "bad-hash".
class Checksum : public ProbeHost {
protected:
    void ReportHashes() { std::ofstream(linkPath, std::ios::app) << "ProbeHashes=yes\n"; }
};

TEST_F(Checksum, MatchingHashesPassBothWays) {
    ReportHashes();
    const std::string bytes = harness::PatternBytes(2 * 1024 * 1024 + 5);
    harness::WriteLocalFile(local / "data.bin", bytes);
    auto put = Host({"put", "--checksum", probe, (local / "data.bin").string(), "data.bin"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    auto get = Host({"get", "--checksum", probe, "data.bin", (base / "copy.bin").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(base / "copy.bin"), bytes);
}

TEST_F(Checksum, MismatchIsAFailureAndADownloadIsNotKept) {
    ReportHashes();
    harness::WriteLocalFile(remote / "bad-hash.bin", "stored bytes");
    harness::WriteLocalFile(local / "bad-hash.bin", "the previous version");
    auto get = Host({"get", "--checksum", probe, "bad-hash.bin", (local / "bad-hash.bin").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("checksum mismatch for 'bad-hash.bin'"), std::string::npos) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(local / "bad-hash.bin"), "the previous version");
    EXPECT_EQ(EntriesIn(local), 1u);

    harness::WriteLocalFile(local / "up-bad-hash.bin", "sent bytes");
    auto put = Host({"put", "--checksum", probe, (local / "up-bad-hash.bin").string(), "up-bad-hash.bin"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("checksum mismatch for 'up-bad-hash.bin'"), std::string::npos) << put.err;
}

// A service that reports no hash leaves the check to the size: the files
// go through, compared by their length, and the run says so once.
TEST_F(Checksum, NoReportedHashFallsBackToTheSizeAndSaysSoOnce) {
    harness::WriteLocalFile(remote / "a.txt", "stored a");
    harness::WriteLocalFile(remote / "b.txt", "stored b");
    harness::WriteLocalFile(local / "sent" / "one.txt", "sent one");
    harness::WriteLocalFile(local / "sent" / "two.txt", "sent two");
    const std::string notice = "reports no hash of";
    const auto count = [&](const std::string& text) {
        std::size_t found = 0;
        for (auto at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) ++found;
        return found;
    };

    auto put = Host({"put", "-r", "--checksum", probe, (local / "sent").string(), "sent"});
    EXPECT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(count(put.err), 1u) << put.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "sent" / "two.txt"), "sent two");

    auto get = Host({"get", "--checksum", probe, "a.txt", (local / "a.txt").string()});
    EXPECT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(count(get.err), 1u) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(local / "a.txt"), "stored a");
}

// With --checksum, --update compares hashes: a file of the same size and
// time but other bytes is sent again.
TEST_F(Checksum, UpdateByHashSeesChangedBytesOfEqualSizeAndTime) {
    ReportHashes();
    harness::WriteLocalFile(local / "same.txt", "AAAA");
    ASSERT_EQ(Host({"put", probe, (local / "same.txt").string(), "same.txt"}).exitStatus, 0);
    const auto time = fs::last_write_time(local / "same.txt");
    harness::WriteLocalFile(local / "same.txt", "BBBB");
    fs::last_write_time(local / "same.txt", time);

    auto byTime = Host({"put", "--update", probe, (local / "same.txt").string(), "same.txt"});
    ASSERT_EQ(byTime.exitStatus, 0) << byTime.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "same.txt"), "AAAA");
    auto byHash = Host({"put", "--update", "--checksum", probe, (local / "same.txt").string(), "same.txt"});
    ASSERT_EQ(byHash.exitStatus, 0) << byHash.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "same.txt"), "BBBB");
}

// check compares the service's hashes with those of the local files, several
// files at once with --transfers: the findings come in the order of the walk
// all the same, a large file's before a small one's after it.
TEST_F(Checksum, CheckTellsHashDifferencesInWalkOrderWhateverTheTransfers) {
    ReportHashes();
    const fs::path tree = local / "tree";
    const auto name = [](int i) { return std::string("f") + (i < 10 ? "0" : "") + std::to_string(i) + ".bin"; };
    const std::set<int> large = {5, 20};
    for (int i = 0; i < 30; ++i)
        harness::WriteLocalFile(tree / name(i), large.count(i) != 0 ? harness::PatternBytes(4 << 20) : name(i));
    ASSERT_EQ(Host({"put", "-r", probe, tree.string(), "tree"}).exitStatus, 0);
    // Other bytes of the same size and time: only the hashes tell.
    std::vector<std::string> expected;
    for (int i : {5, 6, 20, 21}) {
        const fs::path file = tree / name(i);
        const auto time = fs::last_write_time(file);
        std::string bytes = harness::ReadLocalFile(file);
        bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
        harness::WriteLocalFile(file, bytes);
        fs::last_write_time(file, time);
        expected.push_back("differs " + name(i) + ": ");
    }
    for (const char* transfers : {"1", "8"}) {
        SCOPED_TRACE(transfers);
        auto check = Host({"check", "--stats", "--transfers", transfers, probe, tree.string(), "tree"});
        EXPECT_EQ(check.exitStatus, 1) << check.err;
        const auto lines = Lines(check.out);
        ASSERT_EQ(lines.size(), expected.size()) << check.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << check.out;
            EXPECT_NE(lines[i].find(" differs", expected[i].size()), std::string::npos) << lines[i];
        }
        EXPECT_NE(check.err.find("26 equal, 4 differences"), std::string::npos) << check.err;
    }
}

}  // namespace
