/*
 * Runs plugin-host on a generated tree and on a local copy of it, and expects the two to agree in
 * names, sizes, bytes and times. Generate writes the copy through the generator program, and Run
 * starts the host with the same settings, so both sides describe one tree. The tests compare the
 * sides with check, sync and get, count what put delivers, and try paths just outside the tree.
 * The expected numbers follow from the settings and have to change with them.
 */
#include "ProbeHost.h"

#include <functional>
#include <regex>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

// The benchmark plug-in of the tree commands against the local copy its
// generator writes: if the two disagreed, or the plug-in lost bytes, the
// benchmark would time differences, failures or empty files instead of the
// tree it claims. A small tree whose names need padding (f00..f11) and files
// longer than the 251-byte period of their bytes.
class GeneratedTree : public ProbeHost {
protected:
    // 3 folders of 12 files make the 36 files expected below, and 300 bytes in each make 10800
    // bytes in all.
    const std::vector<std::string> settings = {"TreeFolders=3", "TreeFiles=12", "TreeFileSize=300",
                                               "TreeTime=1600000000"};

    // The generator takes the settings as plain operands after the target folder. A failure is
    // recorded without ending the test, so the path comes back even then and the checks that
    // follow fail as well.
    fs::path Generate(const std::string& name) {
        const fs::path copy = base / name;
        std::vector<std::string> command = {OXEL_GENERATE_TREE, copy.string()};
        command.insert(command.end(), settings.begin(), settings.end());
        const auto made = testsupport::runProgram(command);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return copy;
    }

    // The host wants "--set" before each setting, and the settings go ahead of the command and its
    // operands.
    harness::HostRun Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> command;
        for (const std::string& setting : settings) command.insert(command.end(), {"--set", setting});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return harness::RunHost(command);
    }

    const std::string plugin = OXEL_GENERATED_TREE_PLUGIN;
};

TEST_F(GeneratedTree, CheckAndSyncFindTheCopyEqual) {
    const fs::path copy = Generate("copy");
    const auto check = Run({"check", "--stats", plugin, copy.string(), "tree"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
    // Silence on standard output could also mean that nothing was compared; the count shows that
    // all 3 * 12 files were.
    EXPECT_NE(check.err.find("36 equal, 0 differences"), std::string::npos) << check.err;
    const auto plan = Run({"sync", "--dry-run", plugin, copy.string(), "tree"});
    EXPECT_EQ(plan.exitStatus, 0) << plan.err;
    EXPECT_EQ(plan.out, "") << "a plan for equal trees";
}

TEST_F(GeneratedTree, CheckFindsEachChangeOfTheCopy) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        // The start of the one line expected, so a case need not spell out what may follow, such
        // as the two times after "modified".
        std::string line;
    } cases[] = {
        {"longer", [](const fs::path& top) { std::ofstream(top / "d1" / "f07", std::ios::app) << 'x'; },
         "differs d1/f07: size 301 locally, 300 remotely"},
        {"touched",
         [](const fs::path& top) {
             // The size stays at 300, so the time alone, moved by one second, has to reveal the
             // change.
             fs::last_write_time(top / "d2" / "f11", fs::last_write_time(top / "d2" / "f11") + std::chrono::seconds(1));
         },
         "differs d2/f11: modified"},
        {"removed", [](const fs::path& top) { fs::remove(top / "d0" / "f00"); }, "differs d0/f00: missing locally"},
        {"one more file", [](const fs::path& top) { harness::WriteLocalFile(top / "d0" / "f12", ""); },
         "differs d0/f12: missing remotely"},
        {"one more folder", [](const fs::path& top) { fs::create_directory(top / "d3"); },
         "differs d3/: missing remotely"},
    };
    // Numbers the copies (copy0, copy1, ...), so that no case sees the change made by an earlier
    // one.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = Generate("copy" + std::to_string(index++));
        c.change(copy);
        const auto check = Run({"check", plugin, copy.string(), "tree"});
        EXPECT_EQ(check.exitStatus, 1) << check.err;
        const auto lines = Lines(check.out);
        // Exactly one line: the change is found and nothing else is reported. The assertion also
        // guards lines[0] below.
        ASSERT_EQ(lines.size(), 1u) << check.out;
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
}

TEST_F(GeneratedTree, GetGivesTheGeneratorsFilesAndTimes) {
    const fs::path copy = Generate("copy");
    const fs::path got = base / "got";
    const auto get = Run({"get", "-r", plugin, "tree", got.string()});
    ASSERT_EQ(get.exitStatus, 0) << get.err;
    const auto files = RegularFiles(got);
    EXPECT_EQ(files.size(), 36u);
    // at() throws if the file is missing, which fails the test. The number is written out here
    // because the comparison below would also hold if both sides had the same wrong size.
    EXPECT_EQ(files.at("d2/f11").size(), 300u);
    EXPECT_EQ(files, RegularFiles(copy));
    // stat gives the time in seconds since 1970, which can be compared with TreeTime directly; the
    // epoch of the filesystem library's clock is not fixed by C++17.
    struct stat info {};
    ASSERT_EQ(::stat((got / "d1" / "f05").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1600000000);
}

// Every byte the host sends is counted: one line per storage object (the
// run's own and each worker's) gives what it received.
TEST_F(GeneratedTree, PutDeliversEveryFileAndByte) {
    const fs::path copy = Generate("copy");
    for (const char* transfers : {"1", "4"}) {
        SCOPED_TRACE(transfers);
        const auto put = Run({"put", "-r", "--transfers", transfers, plugin, copy.string(), "elsewhere/backup"});
        ASSERT_EQ(put.exitStatus, 0) << put.err;
        // The groups capture the files and the bytes of one storage object. The totals are sums
        // over all such lines, since with several transfers no single object receives the whole
        // tree.
        const std::regex counted(R"(Generated tree: (\d+) files written, (\d+) bytes, dropped)");
        unsigned long files = 0, bytes = 0, objects = 0;
        for (std::sregex_iterator it(put.err.begin(), put.err.end(), counted), end; it != end; ++it, ++objects) {
            files += std::stoul((*it)[1]);
            bytes += std::stoul((*it)[2]);
        }
        EXPECT_EQ(files, 36u) << put.err;
        EXPECT_EQ(bytes, 36u * 300u) << put.err;
        // Right totals do not prove that the work was shared, so with four transfers more than one
        // object must have reported.
        if (std::string(transfers) == "4") {
            EXPECT_GT(objects, 1u) << "all files went through one object\n" << put.err;
        }
    }
}

TEST_F(GeneratedTree, ListsOnlyTheGeneratedNames) {
    const auto folder = Run({"ls", plugin, "tree/d1"});
    ASSERT_EQ(folder.exitStatus, 0) << folder.err;
    std::vector<std::string> names;
    // The name is what follows the last space of a line, which works because the generated names
    // hold no spaces.
    for (const std::string& line : Lines(folder.out)) names.push_back(line.substr(line.rfind(' ') + 1));
    std::vector<std::string> expected;
    // Gives f00 to f09, then f10 and f11. Comparing whole vectors checks the order of the listing
    // too.
    for (int i = 0; i < 12; ++i) expected.push_back(std::string(i < 10 ? "f0" : "f") + std::to_string(i));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Run({"stat", plugin, "tree\\d1\\\\f05"}).exitStatus, 0) << "backslashes, and a run of them";

    // Near misses of real names: an index past the end (d3, f12), wrong padding (d01, f5), no
    // number at all (d), a path below a file, another letter (g05), and "d+1", which a lenient
    // number parser would read as d1.
    for (const char* path : {"tree/d3", "tree/d01", "tree/d", "tree/x", "tree/d1/f12", "tree/d1/f5", "tree/d1/f05/more",
                             "tree/d1/g05", "other", "tree/d+1"}) {
        const auto listed = Run({"ls", plugin, path});
        EXPECT_EQ(listed.exitStatus, 3) << path << "\n" << listed.out << listed.err;
        // The walk of a tree asks for the listing itself.
        const auto walked = Run({"check", plugin, local.string(), path});
        EXPECT_EQ(walked.exitStatus, 3) << path << "\n" << walked.out << walked.err;
    }
}

TEST_F(GeneratedTree, ASettingThatIsNoNumberStopsTheRun) {
    // Calls the harness directly, because Run would also pass the valid TreeFiles=12.
    const auto run = harness::RunHost({"--set", "TreeFiles=ten", "ls", plugin, "tree"});
    EXPECT_EQ(run.exitStatus, 4) << run.err;
    EXPECT_NE(run.err.find("TreeFiles must be a decimal number, not 'ten'"), std::string::npos) << run.err;
}

}  // namespace
