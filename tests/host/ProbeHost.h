#pragma once
// plugin-host driving the local-folder probe plug-in: a remote side that is
// a folder of this machine, a local folder, and a link naming the remote.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "HostProcess.h"
#include "PluginHarness.h"

// Every regular file below `root`, relative path to content.
inline std::map<std::string, std::string> RegularFiles(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = harness::ReadLocalFile(entry.path());
    return files;
}

// Every folder below `root`, relative paths in order.
inline std::vector<std::string> Folders(const std::filesystem::path& root) {
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_directory()) folders.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(folders.begin(), folders.end());
    return folders;
}

class ProbeHost : public ::testing::Test {
protected:
    void SetUp() override {
        base = std::filesystem::temp_directory_path() /
               ("oxel-host-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remote = base / "remote";
        local = base / "local";
        std::filesystem::create_directories(remote);
        std::filesystem::create_directories(local);
        linkPath = (base / "link.conf").string();
        std::ofstream(linkPath) << "# probe link\nProbeRoot=" << remote.string() << "\n";
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    std::vector<std::string> WithLink(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--link", linkPath});
        return arguments;
    }
    harness::HostRun Host(const std::vector<std::string>& arguments, const harness::HostOptions& options = {}) {
        return harness::RunHost(WithLink(arguments), options);
    }

    static std::size_t EntriesIn(const std::filesystem::path& folder) {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    }
    static long long Seconds(const std::filesystem::path& path) {
        return std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(path).time_since_epoch())
            .count();
    }
    // Lines of a captured stream (a terminal's "\r\n" as well).
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (char ch : text) {
            if (ch == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (ch != '\r') {
                line.push_back(ch);
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    const std::string probe = OXEL_PROBE_PLUGIN;
    std::filesystem::path base, remote, local;
    std::string linkPath;
};
