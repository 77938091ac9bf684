// plugin-host as a user types it, against the Yandex Disk emulator and a
// PostgreSQL server of this test. Every command line the README and the
// manual page give as an example runs and succeeds. The examples are read from
// the files themselves (the manual page from the help it is made of), so
// a changed example is tested as it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "PluginHarness.h"
#include "ThrowawayCluster.h"
#include "child_process.h"
#include "emulator_process.h"

namespace {

namespace fs = std::filesystem;

const char* const kToken = "examples-refresh-token";

// Lines of indented blocks whose first word is plugin-host, synopses
// ("plugin-host [OPTIONS] ...") aside.
std::vector<std::string> ExampleLines(const std::string& text, const std::string& indent) {
    std::vector<std::string> examples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(indent, 0) != 0) continue;
        const std::string command = line.substr(line.find_first_not_of(' '));
        if (command.rfind("plugin-host ", 0) == 0 && command.find("[OPTIONS]") == std::string::npos)
            examples.push_back(command);
    }
    return examples;
}

// The "Examples:" section of the help, up to the next heading.
std::string HelpExamples() {
    const std::string help = harness::RunHost({"--help"}).out;
    const auto start = help.find("\nExamples:\n");
    if (start == std::string::npos) return {};
    const auto end = help.find("\n\n", start + 1);
    return help.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class HostAgainstServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca = new testsupport::ThrowawayCa();
        emulator = new testsupport::EmulatorProcess(OXEL_SOURCE_DIR, "yadisk", ca);
        cluster = new ThrowawayCluster();
        cluster->Sql("postgres", "CREATE DATABASE sales");
        cluster->Sql("sales", "CREATE TABLE orders (id integer PRIMARY KEY, item text)");
        cluster->Sql("sales", "INSERT INTO orders VALUES (1, 'tea'), (2, 'coffee')");
    }
    static void TearDownTestSuite() {
        delete cluster;
        delete emulator;
        delete ca;
    }
    void SetUp() override {
        emulator->reset();
        emulator->seedOAuth(YADISK_ID, YADISK_SECRET, kToken);
        home = fs::path(work.path()) / "home";
        harness::WriteLocalFile((home / "Documents" / "letter.txt").string(), "Dear reader,\n");
        harness::WriteLocalFile((home / "Documents" / "notes" / "todo.txt").string(), "back up\n");
        std::ofstream(work.file("yadisk.link")) << "Password=" << kToken << "\n";
        std::ofstream(work.file("pg.link")) << "LinkModifTime=1\nHost=127.0.0.1\nPort=" << cluster->Port()
                                             << "\nUser=" << ThrowawayCluster::User()
                                             << "\nPassword=" << cluster->Password() << "\n";
    }

    // The example as a shell runs it, in the work folder, with plugin-host
    // on the PATH; the exit status, and what it wrote. The "browser" of a
    // sign-in follows the service's redirect as a person's would.
    int RunExample(const std::string& example, std::string& output) {
        std::optional<harness::RedirectPortsLock> ports;
        if (example.find(" login") != std::string::npos) ports.emplace();
        return RunShell(example, output);
    }
    int RunShell(const std::string& example, std::string& output) {
        std::ofstream(work.file("example.sh")) << example << "\n";
        const fs::path tools = fs::path(work.path()) / "tools";
        if (!fs::exists(tools / "xdg-open")) {
            harness::WriteLocalFile((tools / "xdg-open").string(),
                                    "#!/bin/sh\nexec python3 -c 'import sys, urllib.request; "
                                    "urllib.request.urlopen(sys.argv[1], timeout=10).read()' \"$1\"\n");
            fs::permissions(tools / "xdg-open", fs::perms::owner_all);
        }
        const std::string hostFolder =
            fs::path(OXEL_TEST_HOST).parent_path().string() + ":" + tools.string();
        const std::string command = "cd '" + work.path() + "' && env HOME='" + home.string() + "' PATH='" +
                                    hostFolder + ":/usr/bin:/bin' CONNECTOR_ORIGIN_YADISK='" + emulator->origin() +
                                    "' SSL_CERT_FILE='" + ca->certFile() +
                                    "' CONNECTOR_PAUSE_SCALE=0.01 sh example.sh > output.txt 2>&1";
        const int status = std::system(command.c_str());
        output = harness::ReadLocalFile(work.file("output.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void RunAll(const std::vector<std::string>& examples) {
        ASSERT_FALSE(examples.empty());
        for (const std::string& example : examples) {
            std::string output;
            EXPECT_EQ(RunExample(example, output), 0) << example << "\n" << output;
        }
    }

    static testsupport::ThrowawayCa* ca;
    static testsupport::EmulatorProcess* emulator;
    static ThrowawayCluster* cluster;
    testsupport::TempDir work{"oxel-examples-"};
    fs::path home;
};

testsupport::ThrowawayCa* HostAgainstServices::ca = nullptr;
testsupport::EmulatorProcess* HostAgainstServices::emulator = nullptr;
ThrowawayCluster* HostAgainstServices::cluster = nullptr;

TEST_F(HostAgainstServices, EveryExampleOfTheReadmeRuns) {
    RunAll(ExampleLines(harness::ReadLocalFile(std::string(OXEL_SOURCE_DIR) + "/README.md"), "    "));
}

TEST_F(HostAgainstServices, EveryExampleOfTheManualPageRuns) { RunAll(ExampleLines(HelpExamples(), "  ")); }

// sync --dry-run prints the plan and sends the service nothing but reads:
// the emulator's journal holds no request that could change anything, and
// the service's tree is as it was.
TEST_F(HostAgainstServices, SyncDryRunOnlyReadsFromTheService) {
    std::string output;
    ASSERT_EQ(RunShell("plugin-host --link yadisk.link sync yadisk ~/Documents backup", output), 0) << output;
    harness::WriteLocalFile((home / "Documents" / "new.txt").string(), "new");
    fs::remove(home / "Documents" / "letter.txt");
    const std::string before = emulator->control(web::http::methods::GET, "tree").serialize();
    emulator->clearJournal();

    ASSERT_EQ(RunShell("plugin-host --link yadisk.link sync --dry-run yadisk ~/Documents backup", output), 0)
        << output;
    EXPECT_NE(output.find("send new.txt"), std::string::npos) << output;
    EXPECT_NE(output.find("delete letter.txt"), std::string::npos) << output;
    const auto journal = emulator->journal();
    ASSERT_GT(journal.size(), 0u);
    for (const auto& entry : journal.as_array()) {
        const std::string method = entry.at("method").as_string();
        const std::string path = entry.at("path").as_string();
        const bool tokenGrant = method == "POST" && path.find("token") != std::string::npos;
        EXPECT_TRUE(method == "GET" || tokenGrant) << method << " " << path;
    }
    EXPECT_EQ(emulator->control(web::http::methods::GET, "tree").serialize(), before);
}

}  // namespace
