#include "ProbeHost.h"

namespace {

namespace fs = std::filesystem;

// `root` and everything below it owned by `user`.
void GiveTo(const fs::path& root, uid_t user) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    ASSERT_EQ(::chown(root.c_str(), user, user), 0);
}

// Where a line stands in `lines`, or -1.
long Position(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
}

// The tree engine (walk, plan, execution) of put -r, get -r, sync and
// check through plugin-host and the local-folder probe plug-in.
class TreeEngine : public ProbeHost {
protected:
    void SetUp() override {
        ProbeHost::SetUp();
        source = base / "source";
        fs::create_directories(source);
    }
    // The two trees are the same, as check sees them and byte for byte.
    void ExpectSame(const fs::path& localTop, const std::string& remoteTop) {
        auto check = Host({"check", probe, localTop.string(), remoteTop});
        EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "");
        EXPECT_EQ(RegularFiles(remote / remoteTop), RegularFiles(localTop));
        EXPECT_EQ(Folders(remote / remoteTop), Folders(localTop));
    }
    // A sync one way or the other between a local folder and a remote
    // one, both named after the direction.
    struct Direction {
        const char* name;
        bool up;
    };
    static constexpr Direction kBothWays[] = {{"to the service", true}, {"from the service", false}};
    struct Trees {
        fs::path localTop, from, to;  // from: the source's folder, to: the destination's
        std::string remoteTop;
        std::vector<std::string> sync;  // the command's arguments
    };
    Trees Between(const Direction& direction) const {
        Trees trees;
        trees.remoteTop = direction.up ? "up" : "down";
        trees.localTop = base / trees.remoteTop;
        trees.from = direction.up ? trees.localTop : remote / trees.remoteTop;
        trees.to = direction.up ? remote / trees.remoteTop : trees.localTop;
        trees.sync = {"sync", "--json"};
        if (!direction.up) trees.sync.push_back("--from-remote");
        trees.sync.push_back(probe);
        trees.sync.push_back(direction.up ? trees.localTop.string() : trees.remoteTop);
        trees.sync.push_back(direction.up ? trees.remoteTop : trees.localTop.string());
        return trees;
    }
    // Root reads everything: runs that must meet an unreadable folder go as nobody.
    static constexpr uid_t kNobody = 65534;
    static harness::HostOptions AsNobody() {
        harness::HostOptions options;
        options.user = kNobody;
        return options;
    }
    fs::path source;
};

// Hundreds of levels: the walk goes depth first through every one of them,
// both sides at once.
TEST_F(TreeEngine, DeepTreeGoesAndComesBackWhole) {
    fs::path deepest = source;
    for (int level = 0; level < 300; ++level) {
        deepest /= "d";
        if (level % 50 == 0) harness::WriteLocalFile(deepest.parent_path() / ("at-" + std::to_string(level)), "x");
    }
    harness::WriteLocalFile(deepest / "bottom.txt", "bottom");
    auto put = Host({"put", "-r", probe, source.string(), "backup"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    ExpectSame(source, "backup");

    fs::remove(deepest / "bottom.txt");
    harness::WriteLocalFile(deepest / "new.txt", "new");
    auto sync = Host({"sync", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(sync.exitStatus, 0) << sync.err;
    EXPECT_NE(sync.out.find("\"files\": 1, \"bytes\": 3, \"unchanged\": 6, \"deleted\": 1"), std::string::npos)
        << sync.out;
    ExpectSame(source, "backup");

    auto get = Host({"get", "-r", probe, "backup", (base / "restored").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_EQ(RegularFiles(base / "restored"), RegularFiles(source));
}

// Each folder's names are compared in their own order: "a" sorts before
// "a.txt" and "a-b" in a folder, while a sort of whole paths puts "a/b"
// after both. A merge that mixed the two would take namesakes for missing
// entries, send them again and delete them.
TEST_F(TreeEngine, NamesThatSortOtherwiseAsWholePathsMeetTheirNamesakes) {
    const std::vector<std::string> files = {"a.txt",     "a-b.txt",   "a/b/c.txt", "a/b.txt", "a0/x",
                                            "a b/y",     "A",         "\xC3\xA4/z", "a/b/c/d", "ab"};
    for (const Direction& direction : kBothWays) {
        SCOPED_TRACE(direction.name);
        const Trees trees = Between(direction);
        for (const std::string& file : files) harness::WriteLocalFile(trees.from / file, file);
        // The destination holds stale entries between the same names.
        for (const char* stale : {"a.txt.old", "a/b/c.txt.old", "a/b/c0", "a-"})
            harness::WriteLocalFile(trees.to / stale, "stale");

        auto first = Host(trees.sync);
        ASSERT_EQ(first.exitStatus, 0) << first.err;
        EXPECT_NE(first.out.find("\"files\": 10, \"bytes\": 51, \"unchanged\": 0, \"deleted\": 4"), std::string::npos)
            << first.out;
        ExpectSame(trees.localTop, trees.remoteTop);
        auto second = Host(trees.sync);
        ASSERT_EQ(second.exitStatus, 0) << second.err;
        EXPECT_NE(second.out.find("\"files\": 0, \"bytes\": 0, \"unchanged\": 10, \"deleted\": 0"), std::string::npos)
            << second.out;
    }
}

// A name that changed kind, and back: the destination's entry of the other
// kind (a folder with all it holds, children first) is deleted before its
// namesake comes; deletions of what the source lacks come last.
TEST_F(TreeEngine, KindChangesGoBeforeTheirNamesakesAndBack) {
    // keep.txt is written anew each time, always with the same time: it
    // stays unchanged however the seconds fall.
    const auto keptTime = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto writeKeep = [&] {
        harness::WriteLocalFile(source / "keep.txt", "keep");
        fs::last_write_time(source / "keep.txt", keptTime);
    };
    const auto folderX = [&] {
        fs::remove_all(source);
        writeKeep();
        harness::WriteLocalFile(source / "x" / "in" / "deep.txt", "deep");
        harness::WriteLocalFile(source / "y", "y as a file");
        harness::WriteLocalFile(source / "gone" / "a.txt", "a");
    };
    const auto fileX = [&] {
        fs::remove_all(source);
        writeKeep();
        harness::WriteLocalFile(source / "x", "x as a file");
        harness::WriteLocalFile(source / "y" / "z.txt", "z");
    };
    folderX();
    ASSERT_EQ(Host({"sync", probe, source.string(), "backup"}).exitStatus, 0);
    fileX();

    auto dry = Host({"sync", "--dry-run", probe, source.string(), "backup"});
    ASSERT_EQ(dry.exitStatus, 0) << dry.err;
    const auto lines = Lines(dry.out);
    ASSERT_EQ(lines.size(), 9u) << dry.out;
    const auto at = [&](const std::string& line) {
        const long position = Position(lines, line);
        EXPECT_GE(position, 0) << line << "\n" << dry.out;
        return position;
    };
    EXPECT_LT(at("delete x/in/deep.txt"), at("delete x/in/"));
    EXPECT_LT(at("delete x/in/"), at("delete x/"));
    EXPECT_LT(at("delete x/"), at("send x"));
    EXPECT_LT(at("delete y"), at("mkdir y/"));
    EXPECT_LT(at("mkdir y/"), at("send y/z.txt"));
    EXPECT_LT(at("delete gone/a.txt"), at("delete gone/"));
    for (const char* sent : {"send x", "mkdir y/", "send y/z.txt"})
        EXPECT_LT(at(sent), at("delete gone/a.txt")) << sent;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) folderX();
        if (round == 2) fileX();
        auto run = Host({"sync", probe, source.string(), "backup"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ExpectSame(source, "backup");
        auto back = Host({"sync", "--from-remote", probe, "backup", (base / "restored").string()});
        ASSERT_EQ(back.exitStatus, 0) << back.err;
        EXPECT_EQ(RegularFiles(base / "restored"), RegularFiles(source));
        EXPECT_EQ(Folders(base / "restored"), Folders(source));
    }
}

// What the filters leave out is never deleted: a folder of the destination
// that holds it stays, with only that inside, where the source lacks the
// folder or holds a file of its name.
TEST_F(TreeEngine, AFolderHoldingWhatIsLeftOutIsNotDeleted) {
    struct Case {
        const char* name;
        const char* sourceFile;  // besides keep.txt
        int exitStatus;          // a file cannot take the place of a folder that stays
    };
    for (const Case& c : {Case{"the source lacks the folder", "other.txt", 0}, Case{"a file of its name", "x", 1}})
        for (const Direction& direction : kBothWays) {
            SCOPED_TRACE(std::string(c.name) + ", " + direction.name);
            fs::remove_all(base / "up");
            fs::remove_all(base / "down");
            fs::remove_all(remote / "up");
            fs::remove_all(remote / "down");
            Trees trees = Between(direction);
            harness::WriteLocalFile(trees.from / "keep.txt", "keep");
            harness::WriteLocalFile(trees.from / c.sourceFile, "a file");
            harness::WriteLocalFile(trees.to / "x" / "a.txt", "the source lacks it");
            harness::WriteLocalFile(trees.to / "x" / "deep" / "notes.tmp", "left out");
            harness::WriteLocalFile(trees.to / "x" / "empty" / "b.txt", "the source lacks it");
            trees.sync.insert(trees.sync.begin() + 1, {"--exclude", "*.tmp"});
            auto run = Host(trees.sync);
            EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
            auto expected = std::map<std::string, std::string>{{"keep.txt", "keep"}, {"x/deep/notes.tmp", "left out"}};
            if (c.exitStatus == 0) {
                expected[c.sourceFile] = "a file";
                EXPECT_EQ(Folders(trees.to), (std::vector<std::string>{"x", "x/deep"}));
            } else {
                EXPECT_NE(run.err.find("holds what the filters leave out"), std::string::npos) << run.err;
            }
            EXPECT_EQ(RegularFiles(trees.to), expected);
        }
}

// A folder of the source that cannot be listed half-way through the walk,
// on either side: nothing at all is deleted, not even an entry of the
// other kind, and the run says so.
TEST_F(TreeEngine, AFolderThatCannotBeListedWithholdsEveryDeletion) {
    const harness::HostOptions asNobody = AsNobody();
    for (const Direction& direction : kBothWays) {
        SCOPED_TRACE(direction.name);
        const Trees trees = Between(direction);
        const fs::path& from = trees.from;
        const fs::path& to = trees.to;
        harness::WriteLocalFile(from / "m" / "hidden.txt", "behind the unreadable folder");
        harness::WriteLocalFile(from / "x", "x as a file");
        harness::WriteLocalFile(from / "z" / "new.txt", "new");
        harness::WriteLocalFile(to / "m" / "hidden.txt", "behind the unreadable folder");
        harness::WriteLocalFile(to / "x" / "in.txt", "x was a folder");
        harness::WriteLocalFile(to / "gone.txt", "the source lacks it");
        GiveTo(base, kNobody);
        fs::permissions(from / "m", fs::perms::none);
        auto run = Host(trees.sync, asNobody);
        fs::permissions(from / "m", fs::perms::owner_all);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find("not deleting anything: the source could not be read completely"), std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::exists(to / "gone.txt"));
        EXPECT_TRUE(fs::exists(to / "x" / "in.txt"));
        EXPECT_TRUE(fs::exists(to / "m" / "hidden.txt"));
        EXPECT_EQ(harness::ReadLocalFile(to / "z" / "new.txt"), "new");  // what could be read still goes
    }
}

// A local folder whose listing breaks off with an error looks like a
// folder that holds less: nothing at all is deleted then, as for a folder
// that cannot be opened.
TEST_F(TreeEngine, AListingThatBreaksOffWithholdsEveryDeletion) {
    harness::WriteLocalFile(source / "m" / "kept.txt", "behind the failing listing");
    harness::WriteLocalFile(source / "keep.txt", "keep");
    harness::WriteLocalFile(remote / "backup" / "m" / "kept.txt", "behind the failing listing");
    harness::WriteLocalFile(remote / "backup" / "gone.txt", "the source lacks it");
    harness::HostOptions failing;
    failing.environment["LD_PRELOAD"] = OXEL_FAILING_LISTING;
    failing.environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // the preloaded library comes first
    failing.environment["OXEL_FAILING_FOLDER"] = (source / "m").string();
    auto run = Host({"sync", probe, source.string(), "backup"}, failing);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("not deleting anything: the source could not be read completely"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(remote / "backup" / "gone.txt"));
    EXPECT_TRUE(fs::exists(remote / "backup" / "m" / "kept.txt"));
    EXPECT_EQ(harness::ReadLocalFile(remote / "backup" / "keep.txt"), "keep");
}

// A folder of the destination that cannot be listed may hold what the
// source lacks: the mirror is not known to be made, and the run says so.
TEST_F(TreeEngine, ADestinationFolderThatCannotBeListedFailsTheSync) {
    const harness::HostOptions asNobody = AsNobody();
    for (const Direction& direction : kBothWays) {
        SCOPED_TRACE(direction.name);
        const Trees trees = Between(direction);
        fs::create_directories(trees.from / "m");
        harness::WriteLocalFile(trees.from / "keep.txt", "keep");
        harness::WriteLocalFile(trees.to / "m" / "stale.txt", "the source lacks it");
        GiveTo(base, kNobody);
        fs::permissions(trees.to / "m", fs::perms::none);
        auto run = Host(trees.sync, asNobody);
        fs::permissions(trees.to / "m", fs::perms::owner_all);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find("the destination could not be read completely"), std::string::npos) << run.err;
        EXPECT_EQ(harness::ReadLocalFile(trees.to / "keep.txt"), "keep");  // what could be done is done
        EXPECT_TRUE(fs::exists(trees.to / "m" / "stale.txt"));
    }
}

// The plan is spooled in the run's temporary folder and nothing of it stays
// there, whether the run succeeds, is refused or fails; where the spool
// cannot be written nothing is done at all.
TEST_F(TreeEngine, PlanSpoolLeavesNothingBehind) {
    harness::WriteLocalFile(source / "a.txt", "a");
    harness::WriteLocalFile(source / "sub" / "b.txt", "b");
    harness::WriteLocalFile(remote / "backup" / "stale" / "c.txt", "stale");
    const fs::path scratch = base / "scratch";
    fs::create_directories(scratch);
    harness::HostOptions inScratch;
    inScratch.environment["TMPDIR"] = scratch.string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitStatus;
    };
    const std::vector<Case> cases = {
        {"refused by --max-delete", {"sync", "--max-delete", "1", probe, source.string(), "backup"}, 1},
        {"dry run", {"sync", "-n", probe, source.string(), "backup"}, 0},
        {"sync", {"sync", probe, source.string(), "backup"}, 0},
        {"check", {"check", probe, source.string(), "backup"}, 0},
        {"get -r", {"get", "-r", probe, "backup", (base / "restored").string()}, 0},
        {"put -r with a failing file", {"put", "-r", probe, source.string(), "failing"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exitStatus == 1 && c.arguments[0] == "put") harness::WriteLocalFile(source / "fail-write.bin", harness::PatternBytes(3 << 20));
        auto run = Host(c.arguments, inScratch);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        EXPECT_EQ(EntriesIn(scratch), 0u);
    }
    EXPECT_FALSE(fs::exists(remote / "backup" / "stale"));

    // A temporary folder the host cannot write in: the plan cannot be kept.
    harness::WriteLocalFile(source / "later.txt", "later");
    fs::remove(source / "a.txt");
    const uid_t nobody = 65534;
    GiveTo(base, nobody);
    GiveTo(scratch, 0);
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                 fs::perms::group_exec | fs::perms::others_exec);
    harness::HostOptions unwritable = inScratch;
    unwritable.user = nobody;
    const auto before = RegularFiles(remote / "backup");
    auto refused = Host({"sync", probe, source.string(), "backup"}, unwritable);
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_NE(refused.err.find("the plan could not be kept in a temporary file in '" + scratch.string() +
                               "': nothing was changed"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), before);
    auto put = Host({"put", "-r", probe, source.string(), "elsewhere"}, unwritable);
    EXPECT_EQ(put.exitStatus, 1) << put.err;
    EXPECT_FALSE(fs::exists(remote / "elsewhere"));
}

// The link-loop guard holds the folders on the walk's path: a link back to
// one of them is a loop, a link to a folder beside the path is followed as
// scp follows it.
TEST_F(TreeEngine, OnlyLinksToFoldersOnThePathAreLoops) {
    harness::WriteLocalFile(source / "a" / "real.txt", "real");
    fs::create_directories(source / "b");
    fs::create_directory_symlink(source / "a", source / "b" / "beside");
    fs::create_directory_symlink(source / "b", source / "b" / "self");
    auto put = Host({"put", "-r", "--json", probe, source.string(), "backup"});
    EXPECT_EQ(put.exitStatus, 8) << put.err;
    EXPECT_NE(put.err.find("skipped '" + (source / "b" / "self").string() +
                           "': a symbolic link to a folder that is being sent already (a loop)"),
              std::string::npos)
        << put.err;
    EXPECT_EQ(RegularFiles(remote / "backup"),
              (std::map<std::string, std::string>{{"a/real.txt", "real"}, {"b/beside/real.txt", "real"}}));
}

// check walks both trees together and names every difference below a name
// too: what one side holds under a folder the other lacks or holds as a file.
TEST_F(TreeEngine, CheckNamesDifferencesBelowEveryFolder) {
    harness::WriteLocalFile(source / "same" / "s.txt", "same");
    harness::WriteLocalFile(source / "p" / "in.txt", "p is a folder here");
    harness::WriteLocalFile(source / "q", "q is a file here");
    harness::WriteLocalFile(source / "l" / "deeper" / "l.txt", "only here");
    harness::WriteLocalFile(remote / "backup" / "same" / "s.txt", "same");
    harness::WriteLocalFile(remote / "backup" / "same" / "extra.txt", "only there");
    harness::WriteLocalFile(remote / "backup" / "p", "p is a file there");
    harness::WriteLocalFile(remote / "backup" / "q" / "in.txt", "q is a folder there");
    harness::WriteLocalFile(remote / "backup" / "r" / "r.txt", "only there");
    fs::last_write_time(remote / "backup" / "same" / "s.txt", fs::last_write_time(source / "same" / "s.txt"));
    auto check = Host({"check", "--stats", probe, source.string(), "backup"});
    EXPECT_EQ(check.exitStatus, 1) << check.err;
    EXPECT_EQ(Lines(check.out), (std::vector<std::string>{"differs l/: missing remotely",
                                                           "differs l/deeper/: missing remotely",
                                                           "differs l/deeper/l.txt: missing remotely",
                                                           "differs p/: a folder locally, a file remotely",
                                                           "differs p/in.txt: missing remotely",
                                                           "differs q: a file locally, a folder remotely",
                                                           "differs q/in.txt: missing locally",
                                                           "differs r/: missing locally",
                                                           "differs r/r.txt: missing locally",
                                                           "differs same/extra.txt: missing locally"}))
        << check.out;
    EXPECT_NE(check.err.find("1 equal, 10 differences"), std::string::npos) << check.err;
}

}  // namespace
