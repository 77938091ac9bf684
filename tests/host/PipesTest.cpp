#include "ProbeHost.h"

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

// cat and rcat (get REMOTE -, put - REMOTE): a remote file to standard
// output and standard input to a remote file, byte for byte, in pipes.
class Pipes : public ProbeHost {
protected:
    // A shell line with "HOST" standing for plugin-host --link LINK.
    int Shell(std::string line) {
        const std::string host = std::string("'") + OXEL_TEST_HOST + "' --link '" + linkPath + "'";
        for (auto at = line.find("HOST"); at != std::string::npos; at = line.find("HOST", at + host.size()))
            line.replace(at, 4, host);
        const int status = std::system(("cd '" + base.string() + "' && " + line + " 2> err.txt").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Pipes, StandardInputAndOutputCarryEveryByte) {
    const std::string big = harness::PatternBytes(3 * 1024 * 1024 + 5);
    harness::WriteLocalFile(base / "big.bin", big);
    struct Case {
        const char* name;
        std::string in;   // writes remote/NAME
        std::string out;  // writes out.bin from it
    };
    const std::vector<Case> cases = {
        {"small.txt", "printf 'piped bytes' | HOST rcat " + probe + " small.txt", "HOST cat " + probe + " small.txt > out.bin"},
        {"big.bin", "HOST put " + probe + " - big.bin < big.bin", "HOST get " + probe + " big.bin - | cat > out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Shell(c.in), 0) << harness::ReadLocalFile(base / "err.txt");
        const std::string expected = std::string(c.name) == "big.bin" ? big : "piped bytes";
        EXPECT_EQ(harness::ReadLocalFile(remote / c.name), expected);
        ASSERT_EQ(Shell(c.out), 0) << harness::ReadLocalFile(base / "err.txt");
        EXPECT_EQ(harness::ReadLocalFile(base / "out.bin"), expected);
    }
    EXPECT_EQ(Shell("HOST cat " + probe + " absent.txt > out.bin"), 3);
    EXPECT_EQ(harness::ReadLocalFile(base / "out.bin"), "");
}

}  // namespace
