#include "ProbeHost.h"

namespace {

namespace fs = std::filesystem;

// Where plug-ins stage files: the link's WSTempPath, else TMPDIR, else
// /var/tmp (on a disk, unlike /tmp that is often a RAM disk). Each run gets
// a folder of its own there, and nothing of it stays after the run.
class Staging : public ProbeHost {
protected:
    // The staging folder the plug-in was given, as the probe reports it.
    std::string StagingSeen(const harness::HostOptions& options) {
        const auto run = Host({"stat", probe, "link:WSTempPath"}, options);
        const std::string key = "WSTempPath=";
        const auto at = run.err.find(key);
        if (at == std::string::npos) return "(not reported) " + run.err;
        const auto end = run.err.find_first_of("\r\n", at);
        return run.err.substr(at + key.size(), end - at - key.size());
    }
};

TEST_F(Staging, FolderOfTheRunBelowTheChosenBase) {
    const fs::path tmpdir = base / "tmpdir";
    const fs::path configured = base / "configured";
    fs::create_directories(tmpdir);
    fs::create_directories(configured);
    struct Case {
        const char* name;
        std::string tmpdir;      // "" : unset
        std::string linkValue;   // "" : none in the link
        std::string expectedBase;
    };
    const std::vector<Case> cases = {
        {"TMPDIR", tmpdir.string(), "", tmpdir.string()},
        {"no TMPDIR", "", "", "/var/tmp"},
        {"the link's folder first", tmpdir.string(), configured.string(), configured.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(linkPath, std::ios::trunc)
            << "ProbeRoot=" << remote.string() << "\n"
            << (c.linkValue.empty() ? "" : "WSTempPath=" + c.linkValue + "\n");
        harness::HostOptions options;
        options.environment["TMPDIR"] = c.tmpdir;
        const std::string seen = StagingSeen(options);
        EXPECT_EQ(fs::path(seen).parent_path().string(), c.expectedBase) << seen;
        EXPECT_EQ(fs::path(seen).filename().string().rfind("plugin-host-", 0), 0u) << seen;
        EXPECT_FALSE(fs::exists(seen)) << "left behind: " << seen;
    }
}

}  // namespace
