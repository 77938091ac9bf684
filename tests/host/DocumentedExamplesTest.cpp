// Every command line the README and the manual page give as an example
// runs, as a user would type it, against the Yandex Disk emulator and a
// PostgreSQL server of this test, and succeeds. The examples are read from
// the files themselves (the manual page from the help it is made of), so
// a changed example is tested as it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

class DocumentedExamples : public ::testing::Test {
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
    // on the PATH; the exit status, and what it wrote.
    int RunExample(const std::string& example, std::string& output) {
        std::ofstream(work.file("example.sh")) << example << "\n";
        const std::string hostFolder = fs::path(OXEL_TEST_HOST).parent_path().string();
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

testsupport::ThrowawayCa* DocumentedExamples::ca = nullptr;
testsupport::EmulatorProcess* DocumentedExamples::emulator = nullptr;
ThrowawayCluster* DocumentedExamples::cluster = nullptr;

TEST_F(DocumentedExamples, EveryExampleOfTheReadmeRuns) {
    RunAll(ExampleLines(harness::ReadLocalFile(std::string(OXEL_SOURCE_DIR) + "/README.md"), "    "));
}

TEST_F(DocumentedExamples, EveryExampleOfTheManualPageRuns) { RunAll(ExampleLines(HelpExamples(), "  ")); }

}  // namespace
