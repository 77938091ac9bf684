// The built plugin-host puts a local tree to the service with `put -r` and
// gets it back with `get -r`: the same folders, the same bytes, and the same
// times where the deliverable keeps them.
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "AwkwardNames.h"
#include "HostProcess.h"
#include "OxelLib/Strings.h"
#include "Suite.h"
#include "WaitFor.h"

namespace conformance {
namespace {

namespace fs = std::filesystem;

struct LocalTree {
    std::map<std::string, std::string> files;  // relative path -> content
    std::set<std::string> folders;             // relative paths, empty ones included
};

LocalTree ReadTree(const fs::path& root) {
    LocalTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree.folders.insert(relative);
        } else {
            tree.files[relative] = harness::ReadLocalFile(entry.path().string());
        }
    }
    return tree;
}

std::map<std::string, long long> Times(const fs::path& root) {
    std::map<std::string, long long> times;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        times[fs::relative(entry.path(), root).string()] = info.st_mtime;
    }
    return times;
}

std::string Narrow(const std::wstring& text) { return OxelLib::strings::WstrToUTF8(text); }

class HostRoundTrip : public Conformance {
protected:
    void SetUp() override {
        Conformance::SetUp();
        if (IsSkipped()) return;
        linkFile_ = work_.file("link.conf");
        std::ofstream link(linkFile_, std::ios::binary);
        for (const auto& setting : Settings()) link << Narrow(setting.first) << '=' << Narrow(setting.second) << '\n';
    }

    // plugin-host COMMAND -r (or of one file) with this deliverable and the
    // test's link, and options before the operands.
    harness::HostRun Host(const std::string& command, const std::string& from, const std::string& to,
                          bool tree = true, const std::vector<std::string>& options = {}) {
        std::vector<std::string> words = {"--link", linkFile_, command};
        if (tree) words.push_back("-r");
        words.insert(words.end(), options.begin(), options.end());
        words.insert(words.end(), {Plugin(), from, to});
        return harness::RunHost(words);
    }

    std::string Plugin() const { return std::string(OXEL_TEST_PLUGIN_DIR) + "/" + D().library + ".so"; }

    // Files of any bytes: nested and empty folders, the awkward names, and
    // a file of several chunks.
    void MakeFileTree(const fs::path& root, const std::wstring& remote, bool longestName) {
        const std::size_t big = std::max<std::size_t>(2 * D().chunkSize + 5, 1u << 20);
        Put(root / "top.bin", remote, 100);
        Put(root / "empty.bin", remote, 0);
        Put(root / "nested" / "deeper" / "big.bin", remote, big);
        fs::create_directories(root / "empty-folder");
        for (const AwkwardName& awkward : AwkwardNames()) {
            if (Narrow(awkward.name).size() == kLongestName && !longestName) continue;
            if (RefusesName(D(), awkward.name)) continue;
            // Decomposed and composed forms in folders of their own.
            const char* folder = awkward.name == L"cafe\u0301" ? "names-decomposed" : "names";
            Put(root / folder / Narrow(awkward.name), remote, 200 + tree_.files.size());
        }
        Put(root / "with space & more" / "inner.txt", remote, 10);
    }

    // Tables: schemas holding dumps, and a schema with none.
    void MakeTableTree(const fs::path& root, const std::wstring& remote) {
        Put(root / "public" / "orders", remote, 3u << 20);
        Put(root / "public" / "small", remote, 500);
        Put(root / "sales" / "items", remote, 2000);
        fs::create_directories(root / "empty_schema");
    }

    void Put(const fs::path& local, const std::wstring& remote, std::size_t size) {
        const std::string relative = fs::relative(local, source_).string();
        std::wstring path = remote + L"\\" + OxelLib::strings::UTF8toWstr(relative);
        for (wchar_t& c : path) {
            if (c == L'/') c = L'\\';
        }
        const std::string content = Service().Sample(path, size, static_cast<unsigned>(tree_.files.size() + 1));
        harness::WriteLocalFile(local.string(), content);
        tree_.files[relative] = content;
    }

    // Distinct times a day apart, folders after their contents.
    void SetTimes(const fs::path& root) {
        const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        int day = 0;
        std::vector<fs::path> folders;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) {
                folders.push_back(entry.path());
            } else {
                fs::last_write_time(entry.path(), base + std::chrono::hours(24 * ++day));
            }
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            fs::last_write_time(*it, base + std::chrono::hours(24 * ++day));
        }
    }

    std::string Remote(const std::wstring& path) const {
        std::string remote = Narrow(path);
        for (char& c : remote) {
            if (c == '\\') c = '/';
        }
        return remote;
    }

    // Puts the tree and gets it back, then compares.
    void RoundTrip(bool longestName) {
        const std::wstring remote = Service().FreshTreeRoot();
        if (D().content == Content::AnyBytes) {
            MakeFileTree(source_, remote, longestName);
        } else {
            MakeTableTree(source_, remote);
        }
        SetTimes(source_);
        const LocalTree expected{tree_.files, ReadTree(source_).folders};
        const fs::path restored = fs::path(work_.path()) / "restored";

        const auto put = Host("put", source_.string(), Remote(remote));
        ASSERT_EQ(put.exitStatus, 0) << put.err;
        EXPECT_TRUE(StagingFiles().empty());
        const auto get = Host("get", Remote(remote), restored.string());
        ASSERT_EQ(get.exitStatus, 0) << get.err;

        const LocalTree back = ReadTree(restored);
        EXPECT_EQ(back.folders, expected.folders);
        std::set<std::string> names;
        for (const auto& file : back.files) names.insert(file.first);
        std::set<std::string> expectedNames;
        for (const auto& file : expected.files) expectedNames.insert(file.first);
        ASSERT_EQ(names, expectedNames);
        for (const auto& file : expected.files) {
            EXPECT_TRUE(Service().Comparable(back.files.at(file.first)) == Service().Comparable(file.second))
                << file.first << ": " << back.files.at(file.first).size() << " bytes back of " << file.second.size();
        }
        if (D().keepsTimes) {
            EXPECT_EQ(Times(restored), Times(source_));
        }
    }

    void BigFileOutlivesItsAccessTokens(const fs::path& local, const std::wstring& remoteRoot, double lifetime);

    // NAME_MAX of the local file systems.
    static constexpr std::size_t kLongestName = 255;

    testsupport::TempDir work_{"conformance-host-"};
    fs::path source_ = fs::path(work_.path()) / "source";
    std::string linkFile_;
    LocalTree tree_;
};

TEST_P(HostRoundTrip, PutAndGetOfATreeKeepEveryByteAndTime) { RoundTrip(false); }

// A backup outlives its access tokens (an hour on Google and Microsoft,
// about four on Dropbox): with tokens of a fraction of a second and every
// request slowed down, put -r and get -r of a tree, a file of several
// chunks among its files, renew the token again and again and complete.
// OXEL_LONG_RUN=1 makes it the run the documentation gives: 2,000 files, one
// of 1 GiB, tokens of three seconds; then that file alone is put and got
// again, its renewals counted on their own.
TEST_P(HostRoundTrip, TreeOutlivesItsAccessTokens) {
    if (Service().Faults() == nullptr) GTEST_SKIP() << "no access tokens";
    const bool longRun = std::getenv("OXEL_LONG_RUN") != nullptr;
    const std::wstring remote = Service().FreshTreeRoot();
    const std::size_t files = longRun ? 2000 : 40;
    const std::size_t big = longRun ? std::size_t(1) << 30 : 3 * D().chunkSize + 7;
    Put(source_ / "big.bin", remote, big);
    for (std::size_t i = 0; i < files - 1; ++i) {
        Put(source_ / ("folder" + std::to_string(i % 7)) / ("file" + std::to_string(i) + ".txt"), remote, 100 + i);
    }
    FaultInjection& faults = *Service().Faults();
    faults.TokenLifetime(longRun ? 3.0 : 0.2);
    if (!longRun) {
        for (const char* target : {"api", "upload", "download"}) faults.Delay(target, 15);
    }

    // Four storage objects renew at once; a service that rotates refresh
    // tokens retires the one each grant presents.
    const std::vector<std::string> parallel = {"--transfers", "4"};
    const std::size_t before = faults.Requests("token");
    const auto put = Host("put", source_.string(), Remote(remote), true, parallel);
    const std::size_t afterPut = faults.Requests("token");
    const fs::path restored = fs::path(work_.path()) / "restored";
    const auto get = Host("get", Remote(remote), restored.string(), true, parallel);
    const std::size_t afterGet = faults.Requests("token");
    if (longRun) BigFileOutlivesItsAccessTokens(source_ / "big.bin", remote, 3.0);
    faults.ClearFaults();
    faults.TokenLifetime(3600);
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    const LocalTree back = ReadTree(restored);
    ASSERT_EQ(back.files.size(), tree_.files.size());
    for (const auto& file : tree_.files) {
        EXPECT_TRUE(Service().Comparable(back.files.at(file.first)) == Service().Comparable(file.second)) << file.first;
    }
    // The long run's tokens last seconds, the short run's a fifth of one.
    const std::size_t renewals = longRun ? 1 : 3;
    EXPECT_GE(afterPut - before, renewals) << "renewals while putting";
    EXPECT_GE(afterGet - afterPut, renewals) << "renewals while getting";
    std::printf("%s: %zu files, renewals: put %zu, get %zu\n", D().library.c_str(), tree_.files.size(),
                afterPut - before, afterGet - afterPut);
}

// Files of a tree go --transfers at once: with every request slowed down,
// the service serves several of them at one moment, where one transfer at
// a time never has two under way; what comes back equals the source, and
// a sync's mirror checks equal.
TEST_P(HostRoundTrip, TransfersGoSeveralAtOnceAndTheTreeComesBackEqual) {
    if (Service().Faults() == nullptr) GTEST_SKIP() << "one transaction: one transfer at a time";
    FaultInjection& faults = *Service().Faults();
    const std::wstring remote = Service().FreshTreeRoot();
    for (std::size_t i = 0; i < 16; ++i)
        Put(source_ / ("folder" + std::to_string(i % 3)) / ("file" + std::to_string(i) + ".txt"), remote, 4096 + i);
    const fs::path restored = fs::path(work_.path()) / "restored";
    const fs::path serial = fs::path(work_.path()) / "serial";
    for (const char* target : {"api", "upload", "download"}) faults.Delay(target, 40);

    const std::string mirror = Remote(Service().FreshTreeRoot());
    struct Run {
        std::string command, from, to, transfers;
        std::size_t mostAtOnce = 0;
    };
    std::vector<Run> runs = {{"put", source_.string(), Remote(remote), "4"},
                             {"get", Remote(remote), restored.string(), "4"},
                             {"get", Remote(remote), serial.string(), "1"},
                             {"sync", source_.string(), mirror, "4"}};
    for (Run& run : runs) {
        faults.ClearJournal();
        const auto done = Host(run.command, run.from, run.to, run.command != "sync", {"--transfers", run.transfers});
        run.mostAtOnce = faults.MostAtOnce("");
        ASSERT_EQ(done.exitStatus, 0) << run.command << " --transfers " << run.transfers << ": " << done.err;
    }
    faults.ClearFaults();
    EXPECT_GE(runs[0].mostAtOnce, 2u) << "put -r --transfers 4 never had two requests under way";
    EXPECT_GE(runs[1].mostAtOnce, 2u) << "get -r --transfers 4 never had two requests under way";
    EXPECT_EQ(runs[2].mostAtOnce, 1u) << "get -r --transfers 1 had requests under way together";
    EXPECT_GE(runs[3].mostAtOnce, 2u) << "sync --transfers 4 never had two requests under way";
    if (D().keepsTimes) {  // check compares times too
        const auto check = Host("check", source_.string(), mirror, false);
        EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    }
    for (const fs::path& back : {restored, serial}) {
        const LocalTree tree = ReadTree(back);
        ASSERT_EQ(tree.files.size(), tree_.files.size()) << back;
        for (const auto& file : tree_.files)
            EXPECT_TRUE(Service().Comparable(tree.files.at(file.first)) == Service().Comparable(file.second))
                << back << ": " << file.first;
    }
    std::printf("%s: requests under way at once: put %zu, get %zu, get --transfers 1 %zu, sync %zu\n",
                D().library.c_str(), runs[0].mostAtOnce, runs[1].mostAtOnce, runs[2].mostAtOnce, runs[3].mostAtOnce);
}

// One file the service refuses among files going four at once: the others
// arrive, and the exit status and the counts are those of one at a time.
TEST_P(HostRoundTrip, RefusedFileAmongParallelTransfersStopsNoOther) {
    if (Service().Faults() == nullptr) GTEST_SKIP() << "no faults to inject";
    FaultInjection& faults = *Service().Faults();
    const std::wstring remote = Service().FreshTreeRoot();
    for (std::size_t i = 0; i < 12; ++i) Put(source_ / ("file" + std::to_string(i) + ".txt"), remote, 100 + i);
    ASSERT_EQ(Host("put", source_.string(), Remote(remote)).exitStatus, 0);

    for (const char* transfers : {"4", "1"}) {
        const fs::path restored = fs::path(work_.path()) / (std::string("restored-") + transfers);
        faults.Refuse("download", "The download quota for this file has been exceeded", 1);
        const auto get = Host("get", Remote(remote), restored.string(), true, {"--transfers", transfers, "--json"});
        faults.ClearFaults();
        EXPECT_EQ(get.exitStatus, 1) << get.err;
        EXPECT_NE(get.out.find("\"files\": 11"), std::string::npos) << transfers << ": " << get.out;
        EXPECT_NE(get.out.find("\"failed\": 1"), std::string::npos) << transfers << ": " << get.out;
        // The failure is told on one whole line, whatever the workers wrote beside it.
        std::size_t told = 0;
        std::istringstream lines(get.err);
        for (std::string line; std::getline(lines, line);)
            told += line.rfind("[host] downloading '", 0) == 0 && line.find("' failed (result ") != std::string::npos &&
                    line.back() == ')';
        EXPECT_EQ(told, 1u) << transfers << ": " << get.err;
        const LocalTree back = ReadTree(restored);
        EXPECT_EQ(back.files.size(), 11u) << transfers;
        for (const auto& file : back.files)
            EXPECT_TRUE(Service().Comparable(file.second) == Service().Comparable(tree_.files.at(file.first)))
                << transfers << ": " << file.first;
    }
}

// put and get of one file alone, with tokens of `lifetime` seconds: both
// complete, the bytes come back, and a put that outlasts a token has
// renewed one (its last calls come after the token of its first expired).
void HostRoundTrip::BigFileOutlivesItsAccessTokens(const fs::path& local, const std::wstring& remoteRoot,
                                                   double lifetime) {
    FaultInjection& faults = *Service().Faults();
    const std::string remote = Remote(remoteRoot) + "/alone.bin";
    const fs::path back = fs::path(work_.path()) / "alone.bin";
    const auto start = std::chrono::steady_clock::now();
    const std::size_t before = faults.Requests("token");
    const auto put = Host("put", local.string(), remote, false);
    const auto putDone = std::chrono::steady_clock::now();
    const std::size_t afterPut = faults.Requests("token");
    const auto get = Host("get", remote, back.string(), false);
    const auto getDone = std::chrono::steady_clock::now();
    const std::size_t afterGet = faults.Requests("token");
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_TRUE(harness::ReadLocalFile(back.string()) == harness::ReadLocalFile(local.string()));
    const std::chrono::duration<double> putTime = putDone - start;
    const std::chrono::duration<double> getTime = getDone - putDone;
    if (putTime.count() > lifetime) EXPECT_GE(afterPut - before, 1u) << "renewals while putting one file";
    std::printf("%s: one file of %llu bytes, put %.1f s (renewals %zu), get %.1f s (renewals %zu)\n",
                D().library.c_str(), static_cast<unsigned long long>(fs::file_size(local)), putTime.count(),
                afterPut - before, getTime.count(), afterGet - afterPut);
}

INSTANTIATE_TEST_SUITE_P(Every, HostRoundTrip, ::testing::ValuesIn(Every()), ParamName);

class HostRoundTripOfFiles : public HostRoundTrip {};

TEST_P(HostRoundTripOfFiles, NameOfTheLongestLengthComesBack) {
    RoundTrip(true);
}

// --checksum: every service's own hash of a file is reported, and the host
// computes the same one over the bytes it sends and receives (a file of
// several chunks, and an empty one).
TEST_P(HostRoundTripOfFiles, ChecksumComparesTheServicesOwnHash) {
    if (D().hashAlgorithm.empty()) GTEST_SKIP() << "the service reports no hash";
    const std::wstring remote = Service().FreshTreeRoot();
    Put(source_ / "chunks.bin", remote, 2 * D().chunkSize + 5);
    Put(source_ / "empty.bin", remote, 0);
    const auto put = Host("put", source_.string(), Remote(remote), true, {"--checksum"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(put.err.find("reports no hash"), std::string::npos) << put.err;

    for (const char* name : {"chunks.bin", "empty.bin"}) {
        const auto stat = harness::RunHost({"--link", linkFile_, "stat", "--json", Plugin(), Remote(remote) + "/" + name});
        ASSERT_EQ(stat.exitStatus, 0) << stat.err;
        EXPECT_NE(stat.out.find("\"hash\": \"" + D().hashAlgorithm + ":"), std::string::npos) << name << ": " << stat.out;
    }

    const fs::path restored = fs::path(work_.path()) / "restored";
    const auto get = Host("get", Remote(remote), restored.string(), true, {"--checksum"});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(get.err.find("reports no hash"), std::string::npos) << get.err;
    EXPECT_EQ(harness::ReadLocalFile((restored / "chunks.bin").string()), tree_.files.at("chunks.bin"));
}

// Ctrl-C (or SIGTERM, SIGHUP) while put replaces a file of many chunks,
// each request slowed down: the plug-in sends no chunk more once asked to
// stop, the earlier version of the file stays, the staging folder is
// empty, and the exit is 128 + the signal. A second signal at once ends
// the host at once, and leaves nothing behind either.
TEST_P(HostRoundTripOfFiles, InterruptedUploadStopsWithinAChunk) {
    if (Service().Faults() == nullptr || D().chunkSize == 0) GTEST_SKIP() << "no chunked uploads to slow down";
    FaultInjection& faults = *Service().Faults();
    const std::wstring folder = Service().FreshFolder();
    const std::wstring remote = Join(folder, L"big.bin");
    const std::size_t chunks = 6;
    // Behind the plug-in's back: a storage object here would renew the
    // link's sign-in under the host's feet.
    Service().SeedEntry(remote, 1000, 1);
    const std::string earlierStored = Service().StoredContent(remote);
    const std::string local = work_.file("big.bin");
    harness::WriteLocalFile(local, Service().Sample(remote, chunks * D().chunkSize, 2));
    const std::string plugin = std::string(OXEL_TEST_PLUGIN_DIR) + "/" + D().library + ".so";

    struct Case {
        int signal;
        bool twice;
    };
    for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.twice ? " twice" : " once"));
        faults.Delay("upload", 150);
        const std::size_t before = faults.Requests("upload");
        harness::HostProcess host({"--link", linkFile_, "put", plugin, local, Remote(remote)});
        const bool started = WaitFor([&] { return faults.Requests("upload") > before; });
        if (!started) host.Signal(SIGKILL);
        ASSERT_TRUE(started) << host.Wait().err;
        const std::size_t atSignal = faults.Requests("upload");
        host.Signal(c.signal);
        if (c.twice) host.Signal(c.signal);
        const auto run = host.Wait();
        faults.ClearFaults();
        EXPECT_EQ(run.exitStatus, 128 + c.signal) << run.err;
        // At most the chunk that went out before the signal was seen (a slow
        // machine), and the request that ends the upload session; without
        // the stop, all the remaining chunks.
        if (!c.twice) EXPECT_LE(faults.Requests("upload") - atSignal, 3u) << run.err;
        EXPECT_EQ(Service().StoredContent(remote), earlierStored);
        EXPECT_TRUE(StagingFiles().empty()) << StagingFiles().front();
    }
}

// A file larger than the free room of the staging folder is refused before
// the plug-in stages any of it, in one line that says what to do.
// A signal stops every worker of a tree: each sends at most the chunk it
// had under way and the request that ends its session, instead of the rest
// of its file; nothing is left in staging.
TEST_P(HostRoundTripOfFiles, InterruptedParallelTreeStopsEveryWorkerWithinAChunk) {
    if (Service().Faults() == nullptr || D().chunkSize == 0) GTEST_SKIP() << "no chunked uploads to slow down";
    FaultInjection& faults = *Service().Faults();
    const std::wstring folder = Service().FreshFolder();
    const std::size_t files = 4, chunks = 6;
    const fs::path source = fs::path(work_.path()) / "tree";
    fs::create_directories(source);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        harness::WriteLocalFile((source / name).string(),
                                Service().Sample(Join(folder, OxelLib::strings::UTF8toWstr(name)), chunks * D().chunkSize,
                                                 static_cast<unsigned>(i + 1)));
    }
    const std::string plugin = std::string(OXEL_TEST_PLUGIN_DIR) + "/" + D().library + ".so";
    faults.Delay("upload", 150);
    const std::size_t before = faults.Requests("upload");
    harness::HostProcess host({"--link", linkFile_, "put", "-r", "--transfers", std::to_string(files), plugin,
                               source.string(), Remote(folder)});
    // Every worker has a chunk out.
    const bool started = WaitFor([&] { return faults.MostAtOnce("upload") >= files; });
    if (!started) host.Signal(SIGKILL);
    ASSERT_TRUE(started) << host.Wait().err;
    const std::size_t atSignal = faults.Requests("upload");
    host.Signal(SIGINT);
    const auto run = host.Wait();
    faults.ClearFaults();
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    EXPECT_LE(faults.Requests("upload") - atSignal, 3 * files) << run.err;
    EXPECT_LT(faults.Requests("upload") - before, files * chunks) << "every chunk went: nothing stopped";
    EXPECT_TRUE(StagingFiles().empty()) << StagingFiles().front();
}

TEST_P(HostRoundTripOfFiles, FileLargerThanTheStagingRoomIsRefusedFirst) {
    if (Service().Faults() == nullptr) GTEST_SKIP() << "not a cloud service";
    const fs::path mount = fs::path(work_.path()) / "small-disk";
    fs::create_directories(mount);
    if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + mount.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const std::wstring remote = Join(Service().FreshFolder(), L"large.bin");
    const std::string local = work_.file("large.bin");
    harness::WriteLocalFile(local, std::string(2u << 20, 'x'));
    std::ofstream link(linkFile_, std::ios::binary | std::ios::trunc);
    for (const auto& setting : Settings())
        if (setting.first != L"WSTempPath") link << Narrow(setting.first) << '=' << Narrow(setting.second) << '\n';
    link << "WSTempPath=" << mount.string() << '\n';
    link.close();
    const std::string plugin = std::string(OXEL_TEST_PLUGIN_DIR) + "/" + D().library + ".so";
    const std::size_t before = Service().Faults()->Requests("upload");
    const auto run = harness::RunHost({"--link", linkFile_, "put", plugin, local, Remote(remote)});
    const std::size_t entries = harness::FolderEntries(mount.string()).size();
    std::system(("umount '" + mount.string() + "'").c_str());
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    EXPECT_NE(run.err.find("of staging room, and the staging folder"), std::string::npos) << run.err;
    EXPECT_EQ(Service().Faults()->Requests("upload"), before);
    EXPECT_EQ(entries, 0u);
}

// A local file renamed only in case: a service that ignores case holds the
// old and the new name as one item, so sync sends the new name onto it and
// must not delete the old name after (that would delete the file just
// sent). The old name stays, said and counted, on every service.
TEST_P(HostRoundTripOfFiles, SyncOfANameChangedOnlyInCaseKeepsTheFile) {
    const std::string remote = Remote(Service().FreshTreeRoot());
    harness::WriteLocalFile((source_ / "a.txt").string(), "the first words");
    const auto first = Host("sync", source_.string(), remote, false);
    ASSERT_EQ(first.exitStatus, 0) << first.err;

    fs::remove(source_ / "a.txt");
    harness::WriteLocalFile((source_ / "A.txt").string(), "the words after the rename");
    const auto second = Host("sync", source_.string(), remote, false);
    EXPECT_EQ(second.exitStatus, 1) << second.err;
    EXPECT_NE(second.err.find("not deleting '"), std::string::npos) << second.err;

    const fs::path back = fs::path(work_.path()) / "back.txt";
    const auto get = Host("get", remote + "/A.txt", back.string(), false);
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(back.string()), "the words after the rename");
}

INSTANTIATE_TEST_SUITE_P(Running, HostRoundTripOfFiles, ::testing::ValuesIn(Running([](const Deliverable& d) {
                             return d.content == Content::AnyBytes;
                         })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostRoundTripOfFiles);

}  // namespace
}  // namespace conformance
