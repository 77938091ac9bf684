#include "ProbeHost.h"

#include <cpprest/json.h>

#include "host/TreeTransfer.h"

namespace {

namespace fs = std::filesystem;

// put -r and get -r through plugin-host and the local-folder probe plug-in.
class TreeTransfer : public ProbeHost {};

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
    EXPECT_EQ(RegularFiles(remote / "backup"), RegularFiles(source));
    EXPECT_TRUE(fs::is_directory(remote / "backup" / "empty-folder"));

    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(RegularFiles(base / "restored"), RegularFiles(source));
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
    EXPECT_EQ(RegularFiles(remote / "backup"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/z.txt", "z"}}));

    harness::WriteLocalFile(remote / "backup" / "sub" / "fail-read.bin", harness::PatternBytes(3 << 20));
    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("fail-read.bin' failed"), std::string::npos) << get.err;
    // Neither the failed file nor a partial copy of it is left.
    EXPECT_EQ(RegularFiles(base / "restored"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/z.txt", "z"}}));
}

// Two local names that differ only in a byte that is not UTF-8 would both
// become "caf\uFFFD.txt" remotely, the second replacing the first.
TEST_F(TreeTransfer, NamesThatAreNotUtf8FailAndAreNeverUploaded) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "caf\xE9.txt", "latin-1 e acute");
    harness::WriteLocalFile(source / "caf\xE8.txt", "latin-1 e grave");
    harness::WriteLocalFile(source / "plain.txt", "plain");
    auto put = Host({"put", "-r", probe, source.string(), "backup"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("skipping '" + source.string() + "/caf\\xE9.txt': the name is not valid UTF-8"),
              std::string::npos)
        << put.err;
    EXPECT_NE(put.err.find("caf\\xE8.txt"), std::string::npos) << put.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
}

// A backslash is a separator of the storage interface: "a\\b.txt" would be
// stored as b.txt in a folder a. It is reported by name and counted, as a
// name that is not UTF-8 is; alone, put names the reason too.
TEST_F(TreeTransfer, NamesWithABackslashAreNotUploadable) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "a\\b.txt", "backslash");
    harness::WriteLocalFile(source / "plain.txt", "plain");
    auto put = Host({"put", "-r", "--json", probe, source.string(), "backup"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("'" + source.string() + "/a\\b.txt': not uploadable: the name holds a backslash"),
              std::string::npos)
        << put.err;
    EXPECT_EQ(web::json::value::parse(put.out).at("failed").as_number().to_uint64(), 1u) << put.out;
    EXPECT_EQ(RegularFiles(remote / "backup"), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));

    fs::create_directories(remote / "folder");
    auto single = Host({"put", probe, (source / "a\\b.txt").string(), "folder"});
    EXPECT_EQ(single.exitStatus, 1);
    EXPECT_NE(single.err.find("not uploadable: the name holds a backslash"), std::string::npos) << single.err;
    EXPECT_EQ(EntriesIn(remote / "folder"), 0u);
}

// What is no file or folder is left out by name with the reason, counted
// as skipped in the summary (text and JSON), and the exit status is 8
// when nothing else went wrong.
TEST_F(TreeTransfer, SpecialFilesAreNamedCountedAndTold) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "regular.txt", "kept");
    ASSERT_EQ(::mkfifo((source / "fifo").c_str(), 0600), 0);
    fs::create_symlink(source / "nowhere", source / "dangling");
    fs::create_symlink(source / "loop-b", source / "loop-a");
    fs::create_symlink(source / "loop-a", source / "loop-b");
    fs::create_directories(source / "sub");
    fs::create_directory_symlink(source, source / "sub" / "up");
    struct Expected {
        const char* path;
        const char* reason;
    };
    const std::vector<Expected> expected = {
        {"dangling", "a symbolic link to nothing"},
        {"fifo", "a FIFO"},
        {"loop-a", "a loop of symbolic links"},
        {"loop-b", "a loop of symbolic links"},
        {"sub/up", "a symbolic link to a folder that is being sent already (a loop)"},
    };

    auto put = Host({"put", "-r", "--json", probe, source.string(), "backup"});
    EXPECT_EQ(put.exitStatus, 8) << put.err;
    for (const Expected& e : expected) {
        EXPECT_NE(put.err.find("skipped '" + (source / e.path).string() + "': " + e.reason), std::string::npos)
            << e.path << "\n" << put.err;
    }
    const auto summary = web::json::value::parse(put.out);
    EXPECT_EQ(summary.at("skipped").as_number().to_uint64(), expected.size()) << put.out;
    EXPECT_EQ(summary.at("failed").as_number().to_uint64(), 0u) << put.out;
    EXPECT_EQ(RegularFiles(remote / "backup"), (std::map<std::string, std::string>{{"regular.txt", "kept"}}));

    harness::HostOptions terminal;
    terminal.terminal = true;
    auto shown = Host({"put", "-r", probe, source.string(), "again"}, terminal);
    EXPECT_EQ(shown.exitStatus, 8);
    EXPECT_NE(shown.err.find("0 failed, 5 skipped"), std::string::npos) << shown.err;
}

// get -r reads the whole tree inside one transaction of the plug-in (the
// probe refuses such files outside one) and ends it after the last file.
// A plug-in that is no cloud destination keeps that one transaction also
// when more transfers at once are asked for: other storage objects would
// read outside it.
TEST_F(TreeTransfer, GetReadsTheTreeInOneTransaction) {
    harness::WriteLocalFile(remote / "backup" / "needs-transaction.txt", "first");
    harness::WriteLocalFile(remote / "backup" / "sub" / "needs-transaction-too.txt", "second");
    harness::WriteLocalFile(remote / "backup" / "sub" / "needs-transaction-three.txt", "third");
    for (const char* transfers : {"1", "8"}) {
        const fs::path restored = base / (std::string("restored-") + transfers);
        auto get = Host({"get", "-r", "--transfers", transfers, probe, "backup", restored.string()});
        ASSERT_EQ(get.exitStatus, 0) << transfers << ": " << get.err;
        EXPECT_EQ(RegularFiles(restored), RegularFiles(remote / "backup")) << transfers;
        EXPECT_NE(get.err.find("Probe: transaction committed"), std::string::npos) << get.err;
    }
}

TEST_F(TreeTransfer, TransfersTakeOneToThirtyTwoFiles) {
    harness::WriteLocalFile(local / "a.txt", "a");
    for (const char* wrong : {"0", "33", "-1", "four", "4x", ""}) {
        auto put = Host({"put", "-r", "--transfers", wrong, probe, local.string(), "backup"});
        EXPECT_EQ(put.exitStatus, 2) << "'" << wrong << "'";
        EXPECT_NE(put.err.find("--transfers needs a number of files from 1 to 32"), std::string::npos) << put.err;
    }
    EXPECT_FALSE(fs::exists(remote / "backup"));
    EXPECT_EQ(Host({"put", "-r", "--transfers", "32", probe, local.string(), "backup"}).exitStatus, 0);
    EXPECT_TRUE(fs::exists(remote / "backup" / "a.txt"));
}

// A plug-in reads "\" as a separator as it reads "/" (the probe does too):
// a listed name "x\y" beside a real x/y would be read as x/y and restored
// holding its bytes. It is named and counted instead; x/y itself arrives.
TEST_F(TreeTransfer, GetNamesAnEntryWhoseNameHoldsASeparator) {
    harness::WriteLocalFile(remote / "backup" / "x" / "y", "the real x/y");
    harness::WriteLocalFile(remote / "backup" / "x\\y", "spelled x\\y");
    harness::WriteLocalFile(remote / "backup" / "plain.txt", "plain");
    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    EXPECT_EQ(get.exitStatus, 1) << get.err;
    EXPECT_NE(get.err.find("the entry 'x\\y' of 'backup': its name holds a path separator"), std::string::npos)
        << get.err;
    EXPECT_EQ(RegularFiles(base / "restored"),
              (std::map<std::string, std::string>{{"plain.txt", "plain"}, {"x/y", "the real x/y"}}));
}

TEST_F(TreeTransfer, MissingRemoteFolderFailsCleanly) {
    auto get = Host({"get", "-r", probe, "nothing-here", (base / "restored").string()});
    EXPECT_EQ(get.exitStatus, 3);
    EXPECT_FALSE(fs::exists(base / "restored"));
}

// Scripts read the summary; a second backup of an unchanged tree with
// --update sends nothing, and one changed file is all it sends.
TEST_F(TreeTransfer, UpdateSkipsWhatAgreesAndTheSummaryTellsIt) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "a.txt", "a");
    harness::WriteLocalFile(source / "sub" / "b.bin", harness::PatternBytes(100000));
    harness::WriteLocalFile(source / "sub" / "c.txt", "c");
    const auto summary = [](const harness::HostRun& run) { return web::json::value::parse(run.out); };
    const auto inode = [](const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_ino;
    };

    auto first = Host({"put", "-r", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(summary(first).at("files").as_number().to_uint64(), 3u);
    EXPECT_EQ(summary(first).at("bytes").as_number().to_uint64(), 100002u);
    const auto before = inode(remote / "backup" / "sub" / "b.bin");

    auto again = Host({"put", "-r", "--update", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(summary(again).at("files").as_number().to_uint64(), 0u);
    EXPECT_EQ(summary(again).at("unchanged").as_number().to_uint64(), 3u);
    EXPECT_EQ(inode(remote / "backup" / "sub" / "b.bin"), before);  // not sent again

    harness::WriteLocalFile(source / "sub" / "c.txt", "changed");
    auto changed = Host({"put", "-r", "--update", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    EXPECT_EQ(summary(changed).at("files").as_number().to_uint64(), 1u);
    EXPECT_EQ(harness::ReadLocalFile(remote / "backup" / "sub" / "c.txt"), "changed");

    ASSERT_EQ(Host({"get", "-r", probe, "backup", (base / "restored").string()}).exitStatus, 0);
    const auto restoredBefore = inode(base / "restored" / "sub" / "b.bin");
    auto back = Host({"get", "-r", "--update", "--json", probe, "backup", (base / "restored").string()});
    ASSERT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(summary(back).at("unchanged").as_number().to_uint64(), 3u);
    EXPECT_EQ(summary(back).at("failed").as_number().to_uint64(), 0u);
    EXPECT_EQ(inode(base / "restored" / "sub" / "b.bin"), restoredBefore);
}

// On a terminal a recursive transfer names each file and ends with a
// summary; -q silences both, and neither reaches a redirected stream.
TEST_F(TreeTransfer, TerminalShowsEachFileAndASummaryUnlessQuiet) {
    const fs::path source = base / "source";
    harness::WriteLocalFile(source / "a.txt", "a");
    harness::WriteLocalFile(source / "sub" / "b.txt", "bb");
    harness::HostOptions terminal;
    terminal.terminal = true;

    // The probe plug-in logs each folder it creates ("[info] ..."): not
    // ours. A status line that a slow machine shows is replaced by what
    // follows it ("\x1b[K" clears it).
    const auto hostLines = [](const std::string& text) {
        std::vector<std::string> lines;
        for (auto line : Lines(text)) {
            const auto cleared = line.rfind("\x1b[K");
            if (cleared != std::string::npos) line = line.substr(cleared + 3);
            if (!line.empty() && line.rfind("[info] ", 0) != 0) lines.push_back(line);
        }
        return lines;
    };
    auto shown = Host({"put", "-r", probe, source.string(), "backup"}, terminal);
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    const auto lines = hostLines(shown.err);
    ASSERT_EQ(lines.size(), 3u) << shown.err;
    EXPECT_EQ(lines[0].rfind("sent  backup/a.txt  1 B", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("sent  backup/sub/b.txt  2 B", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("2 files sent (3 B), 0 unchanged, 0 failed, 0 skipped, in ", 0), 0u) << lines[2];

    auto quiet = Host({"put", "-rq", probe, source.string(), "backup"}, terminal);
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_EQ(hostLines(quiet.err), std::vector<std::string>{});
    auto redirected = Host({"put", "-r", probe, source.string(), "backup"});
    EXPECT_EQ(hostLines(redirected.err), std::vector<std::string>{});
}

TEST(RemoteNames, OnlyPlainNamesBecomeLocalPaths) {
    for (const char* bad : {"", ".", "..", "a/b", "../etc", "/abs"}) EXPECT_FALSE(IsSafeLocalName(bad)) << bad;
    for (const char* good : {"a", "...", "a\\b", ".hidden", "\xC3\xA4"}) EXPECT_TRUE(IsSafeLocalName(good)) << good;
    EXPECT_EQ(JoinRemote(L"", L"a"), L"a");
    EXPECT_EQ(JoinRemote(L"x", L"a"), L"x/a");
    EXPECT_EQ(JoinRemote(L"x\\", L"a"), L"x\\a");
}

}  // namespace
