/*
 * Runs sync and check, and put and get with filters, between a small source tree and the probe's
 * remote folder, then compares the trees on disk along with exit status and output. Several tests
 * first sync the source to backup and then change one side, so that the next run has a known plan.
 * The expected counts come from the fixture's five files and the changes made to them. Status 1
 * stands for differences found or a run that held back, 2 for wrong use and 3 for a remote folder
 * that is absent.
 */
#include "ProbeHost.h"

namespace {

namespace fs = std::filesystem;

// sync and check through plugin-host and the local-folder probe plug-in.
class Sync : public ProbeHost {
protected:
    void SetUp() override {
        ProbeHost::SetUp();
        // Lies beside remote and local, so the patterns file, the log and the restored trees that
        // tests put in base are not part of what is synced.
        source = base / "source";
        harness::WriteLocalFile(source / "keep.txt", "keep");
        harness::WriteLocalFile(source / "change.txt", "old");
        harness::WriteLocalFile(source / "sub" / "inner.txt", "inner");
        harness::WriteLocalFile(source / "gone.txt", "gone");
        harness::WriteLocalFile(source / "gone-folder" / "a.txt", "a");
    }
    // A first sync, then the source changes: one file changed, one new, a
    // file and a folder removed.
    void SyncThenChange() {
        // Gives the destination the old state, so that the next plan has exactly 2 files to send
        // and 3 entries to delete. The limits and lists in the tests rest on these numbers.
        ASSERT_EQ(Host({"sync", probe, source.string(), "backup"}).exitStatus, 0);
        harness::WriteLocalFile(source / "change.txt", "new content");
        harness::WriteLocalFile(source / "sub" / "added.txt", "added");
        fs::remove(source / "gone.txt");
        fs::remove_all(source / "gone-folder");
    }
    fs::path source;
};

TEST_F(Sync, MirrorsTheSourceAndSendsNothingTheSecondTime) {
    auto first = Host({"sync", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), RegularFiles(source));
    harness::WriteLocalFile(source / "change.txt", "new content");
    harness::WriteLocalFile(source / "sub" / "added.txt", "added");
    fs::remove(source / "gone.txt");
    fs::remove_all(source / "gone-folder");

    auto second = Host({"sync", "-v", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), RegularFiles(source));
    // The file maps cannot show a gone-folder that was emptied but left standing; the folder lists
    // can.
    EXPECT_EQ(Folders(remote / "backup"), Folders(source));
    EXPECT_NE(second.out.find("\"files\": 2"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("\"deleted\": 3"), std::string::npos) << second.out;  // gone.txt, the folder and a.txt
    for (const char* line : {"send change.txt", "send sub/added.txt", "delete gone.txt", "delete gone-folder/",
                             "delete gone-folder/a.txt"})
        EXPECT_NE(second.err.find(line), std::string::npos) << line << "\n" << second.err;
    // With -v each file sent is named, so a line for keep.txt would mean that an unchanged file
    // went again.
    EXPECT_EQ(second.err.find("send keep.txt"), std::string::npos) << second.err;

    auto third = Host({"sync", "--json", probe, source.string(), "backup"});
    ASSERT_EQ(third.exitStatus, 0) << third.err;
    // The 4 are keep.txt, change.txt, sub/inner.txt and sub/added.txt: folders are not counted as
    // unchanged, though they are counted as deleted in the run before.
    EXPECT_NE(third.out.find("\"files\": 0, \"bytes\": 0, \"unchanged\": 4, \"deleted\": 0"), std::string::npos)
        << third.out;
}

TEST_F(Sync, DryRunPrintsThePlanAndChangesNothing) {
    SyncThenChange();
    const auto before = RegularFiles(remote / "backup");
    const auto foldersBefore = Folders(remote / "backup");
    auto dry = Host({"sync", "--dry-run", probe, source.string(), "backup"});
    ASSERT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), before);
    EXPECT_EQ(Folders(remote / "backup"), foldersBefore);
    const auto lines = Lines(dry.out);
    // Compared as sets, so the order of the plan is left open, while a missing or an extra entry
    // fails. A folder is told from a file by its closing slash.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{"delete gone.txt", "delete gone-folder/a.txt", "delete gone-folder/",
                                     "send change.txt", "send sub/added.txt"}))
        << dry.out;
    // Also into a destination that does not exist yet.
    auto fresh = Host({"sync", "-n", probe, source.string(), "new/place"});
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
    // Looks for new and not new/place, so that making the parent alone would fail as well.
    EXPECT_FALSE(fs::exists(remote / "new"));
}

TEST_F(Sync, MoreDeletionsThanAllowedChangeNothing) {
    SyncThenChange();
    const auto before = RegularFiles(remote / "backup");
    // The plan has 3 deletions, so a limit of 2 is one too few, and the 3 used further down is
    // just enough: the limit itself is still allowed.
    auto refused = Host({"sync", "--max-delete", "2", probe, source.string(), "backup"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("the plan deletes 3 entries, more than --max-delete 2 allows: nothing was changed"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), before);  // not even the new file went
    EXPECT_EQ(Host({"sync", "--max-delete", "3", probe, source.string(), "backup"}).exitStatus, 0);
    EXPECT_EQ(RegularFiles(remote / "backup"), RegularFiles(source));
}

// What the source could not be read of may still exist: a sync that could
// not read all of its source deletes nothing, and says so.
TEST_F(Sync, UnreadableSourceDeletesNothing) {
    SyncThenChange();
    const uid_t nobody = 65534;  // root reads everything; the host runs as nobody here
    // The host needs the tree to belong to its user, both to write the remote side and to be shut
    // out by the owner's permission bits. The iterator does not yield base itself, which is why it
    // gets a call of its own.
    for (const auto& entry : fs::recursive_directory_iterator(base)) ::lchown(entry.path().c_str(), nobody, nobody);
    ::chown(base.c_str(), nobody, nobody);
    harness::HostOptions asNobody;
    asNobody.user = nobody;
    struct Case {
        const char* name;
        fs::path unreadable;
    };
    // The folder holds the new file; the file is the new one, still to be sent.
    for (const Case& c : {Case{"a folder", source / "sub"}, Case{"a file", source / "sub" / "added.txt"}}) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since the run before may have sent files.
        const auto before = RegularFiles(remote / "backup");
        // With no permissions on the folder its entries cannot be listed; with none on the file
        // the name is still seen, but its bytes cannot be read. Either one has to stop the
        // deletions.
        fs::permissions(c.unreadable, fs::perms::none);
        auto run = Host({"sync", probe, source.string(), "backup"}, asNobody);
        // Put back before the next case, which has to fail over the file alone and not over a
        // folder that is still closed.
        fs::permissions(c.unreadable, fs::perms::owner_all);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_NE(run.err.find("not deleting anything"), std::string::npos) << run.err;
        EXPECT_TRUE(fs::exists(remote / "backup" / "gone.txt"));
        EXPECT_TRUE(fs::exists(remote / "backup" / "gone-folder" / "a.txt"));
        // Compares the number of files and not their content: a run may still send the new
        // change.txt, but must not remove a file.
        EXPECT_EQ(RegularFiles(remote / "backup").size(), before.size());
    }
}

// A name that changed kind: the destination's entry goes before the
// source's takes its place, a folder with everything in it.
TEST_F(Sync, EntriesThatChangedKindAreReplaced) {
    ASSERT_EQ(Host({"sync", probe, source.string(), "backup"}).exitStatus, 0);
    // Both kinds of change meet in one run: sub turns from a folder into a file, and keep.txt from
    // a file into a folder.
    fs::remove_all(source / "sub");
    harness::WriteLocalFile(source / "sub", "now a file");
    fs::remove(source / "keep.txt");
    harness::WriteLocalFile(source / "keep.txt" / "inside.txt", "now a folder");
    auto run = Host({"sync", probe, source.string(), "backup"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(RegularFiles(remote / "backup"), RegularFiles(source));
    EXPECT_TRUE(fs::is_directory(remote / "backup" / "keep.txt"));

    // The same the other way.
    const fs::path restored = base / "restored";
    // The remote now has sub as a file and keep.txt as a folder, so the local tree gets the
    // opposite kinds and both have to be replaced.
    harness::WriteLocalFile(restored / "sub" / "old.txt", "a folder here");
    harness::WriteLocalFile(restored / "keep.txt", "a file here");
    auto back = Host({"sync", "--from-remote", probe, "backup", restored.string()});
    ASSERT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(RegularFiles(restored), RegularFiles(source));
}

TEST_F(Sync, FromRemoteMakesTheLocalTreeTheSame) {
    ASSERT_EQ(Host({"sync", probe, source.string(), "backup"}).exitStatus, 0);
    const fs::path restored = base / "restored";
    harness::WriteLocalFile(restored / "stale.txt", "stale");
    // The contents differ in size too, 8 bytes against 4, so the difference does not hang on
    // modification times that may be close together.
    harness::WriteLocalFile(restored / "keep.txt", "outdated");
    // With --from-remote the remote path comes first and the local one second, and the deletions
    // fall on the local tree: stale.txt has to go.
    auto run = Host({"sync", "--from-remote", probe, "backup", restored.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(RegularFiles(restored), RegularFiles(source));
    // The time has travelled from the source to the remote and back, so both directions must carry
    // it over. A file stamped with the moment of its arrival could differ.
    EXPECT_EQ(Seconds(restored / "keep.txt"), Seconds(source / "keep.txt"));
}

// Filters decide what is walked, sent, compared and deleted; what they
// leave out is never deleted on the destination either.
TEST_F(Sync, FiltersChooseWhatIsMirrored) {
    harness::WriteLocalFile(source / "scratch.tmp", "tmp");
    harness::WriteLocalFile(source / "sub" / "keep.tmp", "wanted tmp");
    harness::WriteLocalFile(source / "sub" / "debug.log", "log");
    harness::WriteLocalFile(source / "cache" / "big.bin", "cache");
    harness::WriteLocalFile(remote / "backup" / "remote-only.tmp", "the destination's own");
    const std::string patterns = (base / "patterns").string();
    // The comment and the blank line are there to be passed over; cache is the one pattern, and it
    // takes the folder with all that is in it.
    std::ofstream(patterns) << "# not sent\n\ncache\n";
    auto run = Host({"sync", "--include", "sub/keep.tmp", "--exclude", "*.tmp", "--exclude", "sub/*.log",
                     "--exclude-from", patterns, probe, source.string(), "backup"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The source has no remote-only.tmp, which would normally mean a deletion, but the name fits
    // *.tmp and so is left alone.
    EXPECT_EQ(RegularFiles(remote / "backup"),
              (std::map<std::string, std::string>{{"keep.txt", "keep"},
                                                  {"change.txt", "old"},
                                                  {"gone.txt", "gone"},
                                                  {"gone-folder/a.txt", "a"},
                                                  {"sub/inner.txt", "inner"},
                                                  {"sub/keep.tmp", "wanted tmp"},
                                                  {"remote-only.tmp", "the destination's own"}}));
    // The log file lies in sub and is missing remotely, so the trees count as equal only if *.log,
    // a pattern without a slash, also reaches into folders.
    auto check = Host({"check", "--exclude", "*.tmp", "--exclude", "cache", "--exclude", "*.log", probe,
                       source.string(), "backup"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    // A patterns file that cannot be read ends the command; going on without it would send what
    // the user wanted left out.
    auto unknown = Host({"sync", "--exclude-from", (base / "absent").string(), probe, source.string(), "backup"});
    EXPECT_EQ(unknown.exitStatus, 2);

    // put -r and get -r take the same filters.
    auto put = Host({"put", "-r", "--exclude", "*.tmp", "--exclude", "cache", probe, source.string(), "copy"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    EXPECT_FALSE(fs::exists(remote / "copy" / "scratch.tmp"));
    EXPECT_FALSE(fs::exists(remote / "copy" / "cache"));
    // No filter of this put fits the log, so it arrives and gives the get below something to leave
    // out.
    EXPECT_TRUE(fs::exists(remote / "copy" / "sub" / "debug.log"));
    auto get = Host({"get", "-r", "--exclude", "sub/*.log", probe, "copy", (base / "back").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    EXPECT_FALSE(fs::exists(base / "back" / "sub" / "debug.log"));
    EXPECT_TRUE(fs::exists(base / "back" / "sub" / "inner.txt"));
    // A command that does not take filters refuses the option and does not ignore it.
    EXPECT_EQ(Host({"ls", "--exclude", "x", probe}).exitStatus, 2);
}

TEST_F(Sync, CheckListsEveryDifference) {
    ASSERT_EQ(Host({"sync", probe, source.string(), "backup"}).exitStatus, 0);
    auto equal = Host({"check", probe, source.string(), "backup"});
    EXPECT_EQ(equal.exitStatus, 0) << equal.out << equal.err;
    EXPECT_EQ(equal.out, "");

    // This is 10 bytes against the 3 of "old", the two sizes the report has to name.
    harness::WriteLocalFile(source / "change.txt", "other size");
    harness::WriteLocalFile(source / "only-here.txt", "x");
    harness::WriteLocalFile(remote / "backup" / "only-there.txt", "y");
    // Content and size stay the same, so only the time, moved back five hours, can give keep.txt
    // away.
    fs::last_write_time(source / "keep.txt", fs::last_write_time(source / "keep.txt") - std::chrono::hours(5));
    auto differs = Host({"check", probe, source.string(), "backup"});
    EXPECT_EQ(differs.exitStatus, 1);
    const auto lines = Lines(differs.out);
    // The lines are read by index, so the report has to be in order of path, whichever side an
    // entry is missing from.
    ASSERT_EQ(lines.size(), 4u) << differs.out;
    // rfind with position 0 tests for a prefix, so the rest of the line, such as the times for
    // keep.txt, stays open.
    EXPECT_EQ(lines[0].rfind("differs change.txt: size 10 locally, 3 remotely", 0), 0u) << differs.out;
    EXPECT_EQ(lines[1].rfind("differs keep.txt: modified ", 0), 0u) << differs.out;
    EXPECT_EQ(lines[2], "differs only-here.txt: missing remotely");
    EXPECT_EQ(lines[3], "differs only-there.txt: missing locally");
    // An absent remote folder is an error of its own, not a tree in which every file is missing.
    EXPECT_EQ(Host({"check", probe, source.string(), "absent"}).exitStatus, 3);
}

TEST_F(Sync, LogFileKeepsARecordOfAnUnattendedRun) {
    // Kept outside source, or the log would become one of the files to send.
    const std::string log = (base / "run.log").string();
    auto run = Host({"sync", "-v", "--stats", "--log-file", log, probe, source.string(), "backup"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string record = harness::ReadLocalFile(log);
    // Each part runs from the Z right before the message to the newline, so nothing else may stand
    // between them. The 5 are the fixture's files, all new to the destination.
    for (const char* part : {"Z send keep.txt\n", "Z 5 files sent, 0 deleted, 0 unchanged, 0 failed, 0 skipped\n",
                             "Z plugin-host: sync ended with exit status 0\n"})
        EXPECT_NE(record.find(part), std::string::npos) << part << "\n" << record;
    ASSERT_EQ(Host({"sync", "--log-file", log, probe, source.string(), "backup"}).exitStatus, 0);
    // The whole earlier record must still be the start of the file after the second run.
    EXPECT_EQ(harness::ReadLocalFile(log).rfind(record, 0), 0u) << "appended, not replaced";

    // One file each way names itself too.
    auto put = Host({"put", "-v", "--log-file", log, probe, (source / "keep.txt").string(), "single.txt"});
    ASSERT_EQ(put.exitStatus, 0) << put.err;
    auto get = Host({"get", "-v", probe, "single.txt", (base / "single.txt").string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    // The log names the file as it is called remotely, single.txt, and not keep.txt as it is
    // called locally. The get has no log file, so its line is looked for in the error stream.
    EXPECT_NE(harness::ReadLocalFile(log).find("Z send single.txt\n"), std::string::npos) << harness::ReadLocalFile(log);
    EXPECT_NE(get.err.find("receive single.txt"), std::string::npos) << get.err;
}

}  // namespace
