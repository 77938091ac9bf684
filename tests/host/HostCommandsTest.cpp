#include "ProbeHost.h"
#include "host/PlaceholderClient.h"
#include "host/PluginCodes.h"

#include <sys/stat.h>

#include <cpprest/json.h>

namespace {

namespace fs = std::filesystem;
using harness::RunHost;

// What the user of the host sees: exit status, files, link write-back,
// output streams.
class HostCommands : public ProbeHost {};

TEST_F(HostCommands, PutAndGetAreByteExactAndCarryTheModificationTime) {
    const std::string bytes = harness::PatternBytes(3 * 1024 * 1024 + 17);
    harness::WriteLocalFile(local / "data.bin", bytes);
    fs::last_write_time(local / "data.bin", fs::file_time_type::clock::now() - std::chrono::hours(240));

    auto put = Host({"put", probe, (local / "data.bin").string(), "data.bin"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "data.bin"), bytes);
    // Times travel in whole seconds.
    EXPECT_EQ(Seconds(remote / "data.bin"), Seconds(local / "data.bin"));

    fs::create_directories(base / "restored");
    auto get = Host({"get", probe, "data.bin", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(base / "restored" / "data.bin"), bytes);
    EXPECT_EQ(Seconds(base / "restored" / "data.bin"), Seconds(remote / "data.bin"));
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

// The plug-in ends the body early but reports success: the host compares
// what arrived with the size the service reported.
TEST_F(HostCommands, ShortDownloadIsNotRenamedIntoPlace) {
    harness::WriteLocalFile(remote / "short-read.bin", harness::PatternBytes(3 << 20));
    harness::WriteLocalFile(local / "short-read.bin", "the previous version");
    auto get = Host({"get", probe, "short-read.bin", (local / "short-read.bin").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("received 1572864 bytes of 'short-read.bin', the service reported 3145728"),
              std::string::npos)
        << get.err;
    EXPECT_EQ(harness::ReadLocalFile(local / "short-read.bin"), "the previous version");
    EXPECT_EQ(EntriesIn(local), 1u);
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
        {"missing local file", {"put", probe, (local / "nothing").string(), "x"}, 1},
        {"unknown command", {"frobnicate", probe}, 2},
        {"unknown option", {"--bogus", "ls", probe}, 2},
        {"too few operands", {"put", probe, "only-one"}, 2},
        {"bad time", {"setattr", probe, "x", "--mtime", "yesterday"}, 2},
        {"-r where it means nothing", {"mkdir", "-r", probe, "x"}, 2},
        {"--json where it means nothing", {"mkdir", "--json", probe, "x"}, 2},
        {"remote path not UTF-8", {"mkdir", probe, "caf\xE9"}, 2},
        {"missing plug-in", {"ls", "no_such_connector"}, 4},
        {"success", {"mkdir", probe, "a/b"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Host(c.arguments).exitStatus, c.exitStatus);
    }
    EXPECT_TRUE(fs::is_directory(remote / "a" / "b"));
    EXPECT_FALSE(fs::exists(remote / "x"));
}

// "Not found" reads the same in every command: status 3 and one line.
TEST_F(HostCommands, MissingElementIsStatusThreeWithOneLineInEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"stat", probe, "nothing-here"},      {"ls", probe, "nothing-here"},
        {"get", probe, "nothing-here", local.string()},
        {"get", "-r", probe, "nothing-here", (local / "r").string()},
        {"setattr", probe, "nothing-here", "--mtime", "0"},
        {"rm", probe, "nothing-here"},        {"rmdir", probe, "nothing-here"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        auto run = Host(command);
        EXPECT_EQ(run.exitStatus, 3);
        EXPECT_EQ(Lines(run.err), std::vector<std::string>{"plugin-host: 'nothing-here': not found"});
        EXPECT_EQ(run.out, "");
    }
}

struct RemovalCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    const char* message;  // in standard error; empty: none
    bool fileStays, emptyFolderStays, treeStays;
};

// rm removes files, rmdir empty folders, and a tree goes only with rm -r.
TEST_F(HostCommands, RemovalDoesWhatTheCommandSays) {
    const std::vector<RemovalCase> cases = {
        {"rm of a folder", {"rm", probe, "tree"}, 1, "'tree' is a folder: use rmdir", true, true, true},
        {"rmdir of a tree", {"rmdir", probe, "tree"}, 1, "'tree' is not empty: use rm -r", true, true, true},
        {"rmdir of a file", {"rmdir", probe, "file.txt"}, 1, "'file.txt' is not a folder: use rm", true, true, true},
        {"rm -r of the root", {"rm", "-r", probe, ""}, 1, "refusing to remove the root", true, true, true},
        {"rm of a file", {"rm", probe, "file.txt"}, 0, "", false, true, true},
        {"rmdir of an empty folder", {"rmdir", probe, "empty"}, 0, "", true, false, true},
        {"rm -r of a tree", {"rm", "-r", probe, "tree"}, 0, "", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::WriteLocalFile(remote / "file.txt", "x");
        harness::WriteLocalFile(remote / "tree" / "sub" / "deep.txt", "y");
        fs::create_directories(remote / "empty");
        auto run = Host(c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        if (*c.message != '\0') {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        EXPECT_EQ(fs::exists(remote / "file.txt"), c.fileStays);
        EXPECT_EQ(fs::exists(remote / "empty"), c.emptyFolderStays);
        EXPECT_EQ(fs::exists(remote / "tree" / "sub" / "deep.txt"), c.treeStays);
    }
}

// A download replaces regular files only; a link to one is written
// through, as cp does, and stays a link.
TEST_F(HostCommands, DownloadTargetsThatAreNotRegularFilesAreNeverReplaced) {
    harness::WriteLocalFile(remote / "data.txt", "remote bytes");
    const fs::path fifo = local / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto run = Host({"get", probe, "data.txt", fifo.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("is not a regular file (a device, FIFO or socket)"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_symlink(local / "nowhere", local / "dangling");
    run = Host({"get", probe, "data.txt", (local / "dangling").string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_FALSE(fs::exists(local / "nowhere"));

    harness::WriteLocalFile(base / "elsewhere" / "real.txt", "old");
    fs::create_symlink(base / "elsewhere" / "real.txt", local / "link.txt");
    run = Host({"get", probe, "data.txt", (local / "link.txt").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(local / "link.txt"));
    EXPECT_EQ(harness::ReadLocalFile(base / "elsewhere" / "real.txt"), "remote bytes");
    EXPECT_EQ(EntriesIn(base / "elsewhere"), 1u);
}

TEST_F(HostCommands, FolderWithoutRecursionIsRefusedBothWays) {
    harness::WriteLocalFile(remote / "folder" / "a.txt", "a");
    auto get = Host({"get", probe, "folder", (local / "copy").string()});
    EXPECT_EQ(get.exitStatus, 1);
    EXPECT_NE(get.err.find("'folder' is a folder: use get -r"), std::string::npos) << get.err;
    EXPECT_FALSE(fs::exists(local / "copy"));

    fs::create_directories(local / "folder");
    auto put = Host({"put", probe, (local / "folder").string(), "x"});
    EXPECT_EQ(put.exitStatus, 1);
    EXPECT_NE(put.err.find("is a folder: use put -r"), std::string::npos) << put.err;
    EXPECT_FALSE(fs::exists(remote / "x"));
}

// As scp: a trailing separator or an existing remote folder receives the
// file under its own name.
TEST_F(HostCommands, UploadIntoAFolderKeepsTheName) {
    harness::WriteLocalFile(local / "report.txt", "figures");
    fs::create_directories(remote / "existing");
    ASSERT_EQ(Host({"put", probe, (local / "report.txt").string(), "existing"}).exitStatus, 0);
    EXPECT_EQ(harness::ReadLocalFile(remote / "existing" / "report.txt"), "figures");
    fs::create_directories(remote / "slash");
    ASSERT_EQ(Host({"put", probe, (local / "report.txt").string(), "slash/"}).exitStatus, 0);
    EXPECT_EQ(harness::ReadLocalFile(remote / "slash" / "report.txt"), "figures");
}

TEST_F(HostCommands, DoubleDashEndsTheOptions) {
    EXPECT_EQ(Host({"mkdir", probe, "-dash"}).exitStatus, 2);
    auto run = Host({"mkdir", "--", probe, "-dash"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(remote / "-dash"));
}

// Standard output carries data only: the plug-in's echo of its log lines
// goes to standard error with --verbose and nowhere without.
TEST_F(HostCommands, StandardOutputCarriesDataOnly) {
    harness::WriteLocalFile(remote / "file.txt", "12345");
    harness::WriteLocalFile(remote / "fail-read.bin", harness::PatternBytes(3 << 20));
    auto failed = Host({"get", probe, "fail-read.bin", local.string()});
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(Lines(failed.err).front(), "[error] Probe: read failed");

    auto quiet = Host({"mkdir", probe, "new"});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(Lines(quiet.err), (std::vector<std::string>{"[info] creating new", "[info] done with new"}));
    auto verbose = Host({"--verbose", "mkdir", probe, "new"});
    EXPECT_EQ(verbose.out, "");
    EXPECT_EQ(Lines(verbose.err), (std::vector<std::string>{"creating new", "[info] creating new", "done with new",
                                                            "[info] done with new"}));

    auto listing = Host({"ls", probe});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    EXPECT_EQ(Lines(listing.out).size(), 3u) << listing.out;
    EXPECT_EQ(listing.err, "");
}

TEST_F(HostCommands, LostStandardOutputIsAFailure) {
    harness::WriteLocalFile(remote / "file.txt", "12345");
    harness::HostOptions full;
    full.outputFile = "/dev/full";
    for (const char* command : {"ls", "--version"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = {command};
        if (std::string(command) == "ls") arguments.push_back(probe);
        auto run = Host(arguments, full);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("standard output could not be written"), std::string::npos) << run.err;
    }
}

TEST_F(HostCommands, RenewedSettingIsWrittenBackPrivately) {
    auto run = Host({"setattr", probe, "link:Password=renewed-token"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(harness::ReadLocalFile(linkPath),
              "# probe link\nProbeRoot=" + remote.string() + "\nPassword=renewed-token\n");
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
        harness::HostOptions options;
        options.environment = {{"LC_ALL", locale}};
        auto run = Host({"--verbose", "mkdir", probe, "\xC3\xA4-\xF0\x9F\x98\x80"}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find("creating \xC3\xA4-\xF0\x9F\x98\x80\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("[info] done with \xC3\xA4-\xF0\x9F\x98\x80"), std::string::npos) << run.err;
    }
}

TEST_F(HostCommands, ListingShowsEntriesAndAFileShowsItself) {
    fs::create_directories(remote / "folder");
    harness::WriteLocalFile(remote / "file.txt", "12345");
    auto run = Host({"ls", probe});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("folder"), std::string::npos);
    EXPECT_NE(run.out.find("5  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("file.txt"), std::string::npos);

    run = Host({"ls", probe, "file.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_EQ(run.out.substr(0, 2), "- ");
}

// The JSON forms are what scripts read: stable names, every member present.
TEST_F(HostCommands, JsonListingAndAttributes) {
    std::ofstream(linkPath, std::ios::app) << "ProbeHashes=yes\n";
    harness::WriteLocalFile(remote / "folder" / "caf\xC3\xA9 \"quoted\".txt", "12345");
    fs::last_write_time(remote / "folder" / "caf\xC3\xA9 \"quoted\".txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    fs::create_directories(remote / "folder" / "sub");

    harness::HostOptions asciiLocale;
    asciiLocale.environment = {{"LC_ALL", "C"}};
    auto run = Host({"--json", "ls", probe, "folder"}, asciiLocale);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto listing = web::json::value::parse(run.out);
    ASSERT_EQ(listing.as_array().size(), 2u) << run.out;
    std::map<std::string, web::json::value> byName;
    for (const auto& entry : listing.as_array()) byName[entry.at("name").as_string()] = entry;
    const auto& folder = byName["sub"];
    EXPECT_EQ(folder.at("type").as_string(), "folder");
    EXPECT_TRUE(folder.at("hash").is_null());
    const auto& file = byName["caf\xC3\xA9 \"quoted\".txt"];
    EXPECT_EQ(file.at("type").as_string(), "file");
    EXPECT_EQ(file.at("size").as_number().to_uint64(), 5u);
    EXPECT_TRUE(file.at("created").is_null());
    EXPECT_EQ(file.at("hash").as_string(), "sha256:5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5");

    run = Host({"stat", "--json", probe, "folder/caf\xC3\xA9 \"quoted\".txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto attributes = web::json::value::parse(run.out);
    EXPECT_EQ(attributes.at("path").as_string(), "folder/caf\xC3\xA9 \"quoted\".txt");
    EXPECT_EQ(attributes.at("modified").as_string(), file.at("modified").as_string());
    EXPECT_EQ(attributes.at("modified").as_string().size(), std::string("2024-01-31T23:59:59Z").size());
}

TEST_F(HostCommands, VersionIsShown) {
    auto run = RunHost({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind("plugin-host ", 0), 0u) << run.out;
}

TEST(HostInfo, LoadsEveryInstalledPluginIntoOneProcessAndMasksSecrets) {
    auto run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "info"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* name : {"Yandex Disk", "OneDrive for Business", "Google Drive", "Dropbox Business", "PostgreSQL"})
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
    EXPECT_NE(run.out.find("client secret:      ******"), std::string::npos);
    EXPECT_EQ(run.out.find(PLACEHOLDER_YADISK_SECRET), std::string::npos);
}

// The description's codes in words on the terminal, as numbers in JSON.
TEST(HostInfo, CodesReadAsWordsAndStayNumbersInJson) {
    const struct {
        const char* plugin;
        const char* fileSystemType;
        const char* category;
        int fileSystemCode;
        int categoryCode;
    } cases[] = {
        {"yadisk", "cloud storage", "cloud backup destination", 3, 4},
        {"pgsql", "database", "data source", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        auto run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "info", c.plugin});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find("  features:           none\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("  file system type:   ") + c.fileSystemType + "\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(std::string("  category:           ") + c.category + "\n"), std::string::npos) << run.out;

        run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "--json", "info", c.plugin});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const auto described = web::json::value::parse(run.out);
        ASSERT_EQ(described.size(), 1u) << run.out;
        EXPECT_EQ(described.at(0).at("features").as_integer(), 0);
        EXPECT_EQ(described.at(0).at("fileSystemType").as_integer(), c.fileSystemCode);
        EXPECT_EQ(described.at(0).at("category").as_integer(), c.categoryCode);
    }
    EXPECT_EQ(FileSystemTypeMeaning(2), L"unknown (2)");
    EXPECT_EQ(CategoryMeaning(0), L"unknown (0)");
    EXPECT_EQ(FeaturesMeaning(0x12), L"unknown (0x12)");
}

TEST(HostInfo, JsonShowsTheSignInAndNoSecret) {
    auto run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "--json", "info", "pgsql", "yadisk"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto described = web::json::value::parse(run.out);
    ASSERT_EQ(described.size(), 2u) << run.out;
    EXPECT_EQ(described.at(0).at("name").as_string(), "PostgreSQL");
    EXPECT_TRUE(described.at(0).at("signIn").is_null());
    EXPECT_TRUE(described.at(0).at("configurable").as_bool());
    const auto& signIn = described.at(1).at("signIn");
    EXPECT_EQ(signIn.at("clientId").as_string(), YADISK_ID);
    EXPECT_EQ(signIn.at("redirectPorts").size(), 5u);
    EXPECT_EQ(signIn.at("redirectPorts").at(0).as_string(), "8090");
    EXPECT_EQ(run.out.find(PLACEHOLDER_YADISK_SECRET), std::string::npos);
}

// A build without registered OAuth applications says so where a user would
// look first, instead of letting the real service refuse the sign-in in its
// own words.
TEST(HostInfo, PlaceholderApplicationsAreNamedAsSuch) {
    const std::string note = "this build holds a placeholder OAuth application";
    auto run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "info", "yadisk", "pgsql"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto first = run.out.find(note);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(note, first + 1), std::string::npos) << "PostgreSQL has no sign-in: " << run.out;

    const std::string folder = ::testing::TempDir() + "placeholder-login-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    run = RunHost({"--plugins-dir", OXEL_TEST_PLUGIN_DIR, "--link", folder + "/link.conf", "login", "yadisk",
                   "--browser", "false", "--timeout", "1"});
    EXPECT_NE(run.err.find(note), std::string::npos) << run.err;
    EXPECT_FALSE(IsPlaceholderClient(L"6f2a1c0d9b8e47a5a3c2d1e0f9b8a7c6"));
    EXPECT_TRUE(IsPlaceholderClient(L"placeholderapp1"));
}

TEST(HostInfo, HelpNamesEveryCommandAndOption) {
    auto run = RunHost({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* word : {"info", "ls", "stat", "mkdir", "rmdir", "rm", "put", "get", "setattr", "login", "--link",
                             "--set", "--json", "--checksum", "--update", "--quiet", "--version"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

}  // namespace
