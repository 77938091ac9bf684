/*
 * Runs the host with arguments such as work:backup/docs, where the name before the colon is that
 * of a .link file in a configuration folder made for the test. The fixture writes one such file,
 * which holds the plug-in as well as the link's own settings, and Run points XDG_CONFIG_HOME at
 * it. The tests cover transfers, the list of remotes, wrong uses and local paths with a colon.
 */
#include "ProbeHost.h"

namespace {

namespace fs = std::filesystem;

// Named remotes: NAME:PATH stands for the plug-in, the link and the path.
// The probe plug-in's remote is a folder of this machine.
class Remotes : public ProbeHost {
protected:
    void SetUp() override {
        // Comes first because it fills in base and remote, which the lines below build on.
        ProbeHost::SetUp();
        folder = base / "config" / "oxel-plugins" / "remotes";
        fs::create_directories(folder);
        std::ofstream(folder / "work.link") << "RemotePlugin=" << probe << "\nProbeRoot=" << remote.string() << "\n";
    }
    harness::HostRun Run(const std::vector<std::string>& arguments) {
        // Host cannot serve here: it adds --link, and a named remote beside --link is refused.
        return harness::RunHost(arguments, {{"XDG_CONFIG_HOME", (base / "config").string()}});
    }
    fs::path folder;
};

TEST_F(Remotes, ANameStandsForThePluginItsLinkAndThePath) {
    harness::WriteLocalFile(local / "docs" / "a.txt", "first");
    harness::WriteLocalFile(local / "docs" / "inner" / "b.txt", "second");
    auto put = Run({"put", "-r", (local / "docs").string(), "work:backup/docs"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "backup" / "docs" / "inner" / "b.txt"), "second");

    auto ls = Run({"ls", "work:backup/docs"});
    ASSERT_EQ(ls.exitStatus, 0) << ls.err;
    EXPECT_NE(ls.out.find("a.txt"), std::string::npos) << ls.out;
    // Nothing after the colon means the top of the remote, where the put above made backup.
    auto root = Run({"ls", "work:"});
    ASSERT_EQ(root.exitStatus, 0) << root.err;
    EXPECT_NE(root.out.find("backup"), std::string::npos) << root.out;

    auto get = Run({"get", "-r", "work:backup/docs", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(harness::ReadLocalFile(base / "restored" / "a.txt"), "first");

    auto list = Run({"remotes"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    // Exact equality also shows that no other remote is listed.
    EXPECT_EQ(list.out, "work\t" + probe + "\t" + (folder / "work.link").string() + "\n");
}

TEST_F(Remotes, WrongUsesAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {"a remote and --link", {"--link", linkPath, "ls", "work:"}, "brings its own link"},
        {"a remote not kept", {"ls", "home:docs"}, "no remote named home"},
        {"two remotes", {"put", "work:a", "work:b"}, "one named remote per command"},
        {"a name that is no file name", {"login", "--name", "../up", probe}, "letters, digits"},
        {"--name beside --link", {"login", "--name", "two", "--link", linkPath, probe}, "not both"},
        {"--name elsewhere", {"ls", "--name", "x", "work:"}, "--name works with login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = Run(c.arguments);
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The one entry is work.link from SetUp; a login that kept its remote in spite of the refusal
    // would make it two.
    EXPECT_EQ(EntriesIn(folder), 1u) << "nothing was kept";
}

// Only a bare NAME before the colon names a remote: a local path that
// holds one (written ./NAME:PATH, or with its folders) stays local.
TEST_F(Remotes, ALocalPathWithAColonStaysLocal) {
    // The full path has slashes before its colon, so it is no bare name. Were it taken for a
    // remote, the put would name two of them and be refused.
    harness::WriteLocalFile(local / "work:notes.txt", "local bytes");
    auto put = Run({"put", (local / "work:notes.txt").string(), "work:notes.txt"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_EQ(harness::ReadLocalFile(remote / "notes.txt"), "local bytes");
}

}  // namespace
