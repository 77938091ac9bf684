// The role's password and the SSL key password never appear in any
// process's argument list while a dump runs; they reach the tool through its
// own environment and a service file that exists in memory only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "PgTestSupport.h"

namespace {

using pgtest::Wide;

std::string ReadProcFile(int pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<int> AllPids() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        if (std::atoi(entry->d_name) > 0) pids.push_back(std::atoi(entry->d_name));
    }
    if (proc != nullptr) ::closedir(proc);
    return pids;
}

int ParentOf(int pid) {
    std::istringstream status(ReadProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0) return std::atoi(line.c_str() + 5);
    return 0;
}

// The value of NAME in a NUL-separated environment block.
std::string EnvValue(const std::string& environ, const std::string& name) {
    std::size_t start = 0;
    while (start < environ.size()) {
        const std::size_t end = environ.find('\0', start);
        const std::string entry = environ.substr(start, end - start);
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

TEST(Secrets, NeverOnACommandLineWhileTheDumpRuns) {
    const std::string db = pgtest::FreshDatabase("secrets");
    pgtest::CreateSampleTable(db, "public.long_dump", 200000);
    const ThrowawayCluster& cluster = Cluster();
    pgtest::Connector connector({{L"User", Wide(ThrowawayCluster::CertUser())},
                                 {L"SSLMode", L"verify-full"},
                                 {L"RootCertificate", Wide(cluster.CaFile())},
                                 {L"ClientCertificate", Wide(cluster.ClientCertFile())},
                                 {L"ClientCertificateKey", Wide(cluster.ClientKeyFile())},
                                 {L"SSLPassword", Wide(cluster.ClientKeyPassword())}});
    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/long_dump", FileAccessMode::Read, handle), Result::Success);
    std::vector<unsigned char> buffer(65536);
    unsigned int size = 65536;
    ASSERT_EQ(connector->ReadFile(buffer.data(), size, handle), Result::Success) << connector.log.All();

    int tool = 0;
    for (const int pid : AllPids()) {
        const std::string cmdline = ReadProcFile(pid, "cmdline");
        EXPECT_EQ(cmdline.find(cluster.Password()), std::string::npos) << "password in the arguments of " << pid;
        EXPECT_EQ(cmdline.find(cluster.ClientKeyPassword()), std::string::npos) << "key password in " << pid;
        // Our own child: another test program may be dumping a table of the same name.
        if (cmdline.find("\"long_dump\"") != std::string::npos && ParentOf(pid) == ::getpid()) tool = pid;
    }
    ASSERT_NE(tool, 0) << "the running pg_dump was not found";

    // Only the tool's own environment carries the password, not this process.
    const std::string environ = ReadProcFile(tool, "environ");
    EXPECT_EQ(EnvValue(environ, "PGPASSWORD"), cluster.Password());
    EXPECT_EQ(std::getenv("PGPASSWORD"), nullptr);
    EXPECT_EQ(std::getenv("PGSERVICEFILE"), nullptr);
    // The tool's own descriptor of an anonymous file: nothing of it is on a
    // disk, and no other process inherited it.
    const std::string serviceFile = EnvValue(environ, "PGSERVICEFILE");
    const std::string prefix = "/proc/self/fd/";
    ASSERT_EQ(serviceFile.rfind(prefix, 0), 0u) << serviceFile;
    const std::string inTool = "/proc/" + std::to_string(tool) + "/fd/" + serviceFile.substr(prefix.size());
    char target[256] = {};
    ASSERT_GT(::readlink(inTool.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/memfd:", 0), 0u) << target;
    EXPECT_NE(ReadProcFile(tool, ("fd/" + serviceFile.substr(prefix.size())).c_str()).find(cluster.ClientKeyPassword()),
              std::string::npos);

    // The dump completes: the key password reached libpq through the file.
    std::string rest;
    EXPECT_EQ(harness::ReadAll(*connector.storage, handle, rest), Result::EndOfData) << connector.log.All();
    EXPECT_GT(rest.size(), 1000000u);
    EXPECT_EQ(connector->CloseFile(handle), Result::Success);
    EXPECT_FALSE(connector.log.Contains(Wide(cluster.Password())));
    EXPECT_TRUE(connector.log.Contains(L"password = '******'"));
    EXPECT_TRUE(connector.log.Contains(L"sslpassword = '******'"));
}

}  // namespace
