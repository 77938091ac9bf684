// The tool processes and their connections: they end with the host, they
// never wait without bound for a server or a lock, and they come only from
// places an administrator chose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "HostProcess.h"
#include "PgTestSupport.h"
#include "WaitFor.h"

namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;
using pgtest::Connector;
using pgtest::Wide;

// --- a host that goes away ---------------------------------------------------

// pgsql_tool_host with the link of the throwaway cluster: it opens a table,
// says "ready" and waits.
class ToolHost {
public:
    ToolHost(std::vector<std::string> arguments, const std::vector<std::pair<std::string, std::string>>& link) {
        static int count = 0;
        const std::string file = Cluster().Folder() + "/tool-host-" + std::to_string(++count) + ".link";
        {
            std::ofstream settings(file, std::ios::trunc);
            settings << "LinkModifTime=1\nHost=127.0.0.1\nPort=" << Cluster().Port()
                     << "\nUser=" << ThrowawayCluster::User() << "\nPassword=" << Cluster().Password() << "\n";
            for (const auto& setting : link) settings << setting.first << "=" << setting.second << "\n";
        }
        ::chmod(file.c_str(), 0600);
        arguments.insert(arguments.begin(), file);
        child_ = bp::child(PGSQL_TOOL_HOST, bp::args = arguments, bp::std_out > out_, bp::std_in < in_);
    }
    ~ToolHost() {
        std::error_code ignored;
        if (child_.running(ignored)) ::kill(child_.id(), SIGKILL);
        child_.wait(ignored);
    }
    // The next line that is not one of the plug-in's log echoes.
    std::string Line() {
        std::string line;
        while (std::getline(out_, line) && line != "ready") {
        }
        return line;
    }
    int Pid() { return child_.id(); }
    void Signal(int signal) {
        ::kill(child_.id(), signal);
        std::error_code ignored;
        child_.wait(ignored);
    }

private:
    bp::ipstream out_;
    bp::opstream in_;
    bp::child child_;
};

struct Death {
    const char* name;
    int signal;
    const char* format;  // for restores
};
void PrintTo(const Death& c, std::ostream* out) { *out << c.name; }

class HostDeathTest : public ::testing::TestWithParam<Death> {};

// The dump waits for a lock when its host goes; without the host it must
// not keep its connection and its place in the lock queue.
TEST_P(HostDeathTest, DumpToolEndsWithItsHost) {
    const std::string db = pgtest::FreshDatabase("orphan_dump");
    pgtest::CreateSampleTable(db, "public.t", 10);
    const pgtest::LockHolder lock(db, "public.t", std::chrono::seconds(30));
    ToolHost host({"dump", db + "/public/t"}, {});
    ASSERT_EQ(host.Line(), "ready");
    const auto tools = pgtest::ChildrenOf(host.Pid(), "pg_dump");
    ASSERT_EQ(tools.size(), 1u);
    host.Signal(GetParam().signal);
    EXPECT_TRUE(pgtest::WaitForExit(tools[0], std::chrono::seconds(10))) << "pg_dump outlived its host";
}

// The host goes in the middle of the rows: what the restore got so far must
// not become the table, and pg_restore (which turns an archive into SQL)
// must not outlive it.
TEST_P(HostDeathTest, RestoreOfAHostThatDiesChangesNothing) {
    const std::string db = pgtest::FreshDatabase("orphan_restore");
    pgtest::CreateSampleTable(db, "public.t", 5000);
    Connector connector({{L"BackupFormat", Wide(GetParam().format)}});
    const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/public/t");
    const std::string file = Cluster().Folder() + "/orphan-" + GetParam().name + ".dump";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << dump;
    Cluster().Sql(db, "DELETE FROM public.t WHERE id > 100");
    const std::string before = pgtest::TableChecksum(db, "public.t");

    ToolHost host({"restore", db + "/public/t", file, std::to_string(dump.size() / 2)},
                  {{"BackupFormat", GetParam().format}});
    ASSERT_EQ(host.Line(), "ready");
    const bool custom = std::string(GetParam().format) == "CUSTOM";
    const auto tools = pgtest::ChildrenOf(host.Pid(), "pg_restore");
    ASSERT_EQ(tools.size(), custom ? 1u : 0u);
    host.Signal(GetParam().signal);
    for (const int tool : tools) {
        EXPECT_TRUE(pgtest::WaitForExit(tool, std::chrono::seconds(10))) << "the tool outlived its host";
    }
    ASSERT_TRUE(pgtest::Exists(db, "public.t"));
    EXPECT_EQ(pgtest::TableChecksum(db, "public.t"), before);
}

// The SSL key password reaches pg_dump through a service file. A host that
// is killed while the dump runs cannot remove a file; nothing of the
// password may stay on a disk.
TEST(Tools, KeyPasswordStaysOffTheDiskWhenTheHostIsKilled) {
    const std::string db = pgtest::FreshDatabase("killed_secret");
    pgtest::CreateSampleTable(db, "public.t", 10);
    const ThrowawayCluster& cluster = Cluster();
    const pgtest::LockHolder lock(db, "public.t", std::chrono::seconds(30));
    const std::string temporary = cluster.Folder() + "/tmp-killed";
    fs::create_directories(temporary);
    const pgtest::ScopedEnv tmpdir("TMPDIR", temporary);
    ToolHost host({"dump", db + "/public/t"}, {{"User", ThrowawayCluster::CertUser()},
                                               {"SSLMode", "verify-full"},
                                               {"RootCertificate", cluster.CaFile()},
                                               {"ClientCertificate", cluster.ClientCertFile()},
                                               {"ClientCertificateKey", cluster.ClientKeyFile()},
                                               {"SSLPassword", cluster.ClientKeyPassword()}});
    ASSERT_EQ(host.Line(), "ready");
    const auto tools = pgtest::ChildrenOf(host.Pid(), "pg_dump");
    ASSERT_EQ(tools.size(), 1u) << "the dump waits for the lock";
    host.Signal(SIGKILL);
    EXPECT_TRUE(pgtest::WaitForExit(tools[0], std::chrono::seconds(10)));
    for (const auto& folder : {fs::path(temporary), fs::path("/tmp")}) {
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path()) || fs::file_size(it->path()) > 4096) continue;
            std::ifstream file(it->path().string(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find(cluster.ClientKeyPassword()), std::string::npos) << it->path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, HostDeathTest,
                         ::testing::Values(Death{"Terminated", SIGTERM, "SQL"}, Death{"Killed", SIGKILL, "SQL"},
                                           Death{"KilledCustom", SIGKILL, "CUSTOM"}),
                         [](const ::testing::TestParamInfo<Death>& info) { return std::string(info.param.name); });

// --- waits with an end --------------------------------------------------------

// Accepts connections on loopback and never answers. Tells whether every
// client gave up by itself before the server's own deadline.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0) {
            throw std::runtime_error("the silent server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentServer() {
        Stop();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::string Port() const { return std::to_string(port_); }
    // Stops serving; true when clients came and all of them left on their own.
    bool ClientsGaveUp() {
        Stop();
        return accepted_ > 0 && left_ == accepted_ && !deadlinePassed_;
    }

private:
    void Stop() {
        if (!thread_.joinable()) return;
        const char stop = 's';
        [[maybe_unused]] const auto written = ::write(stop_[1], &stop, 1);
        thread_.join();
    }
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<int> clients;
        for (bool stopping = false;;) {
            std::vector<pollfd> watched = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            for (const int client : clients) watched.push_back({client, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // Once asked to stop, one more look at what is already pending.
            const int ready = ::poll(watched.data(), watched.size(), stopping ? 0 : std::max<int>(0, left.count()));
            if (ready == 0) {
                deadlinePassed_ = !stopping;
                break;
            }
            if (watched[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients.push_back(client);
                    ++accepted_;
                }
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                char buffer[256];
                if ((watched[i].revents & (POLLIN | POLLHUP)) && ::read(watched[i].fd, buffer, sizeof buffer) <= 0) {
                    ::close(watched[i].fd);
                    clients.erase(std::find(clients.begin(), clients.end(), watched[i].fd));
                    ++left_;
                }
            }
            if (stopping) break;  // that was the last look
            stopping = (watched[1].revents & POLLIN) != 0;
        }
        for (const int client : clients) ::close(client);
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    int accepted_ = 0;
    int left_ = 0;
    bool deadlinePassed_ = false;
};

TEST(Waits, ServerThatNeverAnswersTimesOut) {
    SilentServer server;
    Connector connector({{L"Port", Wide(server.Port())}, {L"ConnectTimeout", L"2"}});
    std::list<CFileInfo> entries;
    EXPECT_EQ(connector->GetListing(L"", entries), Result::Failure);
    unsigned int handle = 0;
    EXPECT_EQ(connector->OpenFile(L"db/public/t", FileAccessMode::Read, handle), Result::Failure);
    EXPECT_TRUE(server.ClientsGaveUp()) << "a client waited for the server's own deadline";
    EXPECT_TRUE(connector.log.Contains(L"timeout expired")) << connector.log.All();
}

// Another session holds the table: dumps, restores and drops give up after
// the lock time-out, and nothing changes.
TEST(Waits, LockedTableFailsWithinTheLockTimeout) {
    const std::string db = pgtest::FreshDatabase("locked");
    pgtest::CreateSampleTable(db, "public.t", 10);
    Connector plain({{L"LockTimeout", L"0.3"}, {L"BackupFormat", L"SQL"}});
    Connector custom({{L"LockTimeout", L"0.3"}, {L"BackupFormat", L"CUSTOM"}});
    const std::string plainDump = pgtest::DumpOf(plain, Wide(db) + L"/public/t");
    const std::string customDump = pgtest::DumpOf(custom, Wide(db) + L"/public/t");
    Cluster().Sql(db, "DELETE FROM public.t WHERE id > 5");
    const std::string before = pgtest::TableChecksum(db, "public.t");
    {
        const pgtest::LockHolder lock(db, "public.t", std::chrono::seconds(20));
        std::string bytes;
        EXPECT_EQ(pgtest::DumpThroughPlugin(plain, Wide(db) + L"/public/t", bytes), Result::Failure);
        EXPECT_TRUE(plain.log.Contains(L"LOCK TABLE public.t")) << plain.log.All();

        for (auto* restore : {&plain, &custom}) {
            restore->log.Clear();
            const auto outcome = pgtest::RestoreThroughPlugin(*restore, Wide(db) + L"/public/t",
                                                              restore == &plain ? plainDump : customDump);
            EXPECT_FALSE(outcome.Succeeded());
            const std::string report = outcome.thrown + pgtest::Narrow(restore->log.All());
            EXPECT_NE(report.find("lock on a table longer than the lock time-out (300 ms)"), std::string::npos)
                << report;
        }

        plain.log.Clear();
        EXPECT_EQ(plain->DeleteFile(Wide(db) + L"/public/t"), Result::NotFound);
        EXPECT_TRUE(plain.log.Contains(L"lock timeout")) << plain.log.All();
    }
    EXPECT_EQ(pgtest::TableChecksum(db, "public.t"), before);
}

// A table's restore needs locks on other tables too: dropping the earlier
// table's foreign key, or adding the dump's own, locks the table it
// references. The lock time-out holds for those as well, also after the
// dump's header has set its own (pg_dump and pg_restore write
// "SET lock_timeout = 0"), in either format.
TEST(Waits, LockOnAReferencedTableFailsWithinTheLockTimeout) {
    const std::string db = pgtest::FreshDatabase("locked_parent");
    Cluster().Sql(db, "CREATE TABLE public.parent (id integer PRIMARY KEY);"
                      "CREATE TABLE public.child (parent_id integer REFERENCES public.parent (id));"
                      "INSERT INTO public.parent SELECT generate_series(1, 10);"
                      "INSERT INTO public.child SELECT generate_series(1, 10)");
    for (const pgtest::Format& format : {pgtest::kPlain, pgtest::kCustom}) {
        Connector connector({{L"LockTimeout", L"0.3"}, {L"BackupFormat", format.setting}});
        const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/public/child");
        // With the earlier table there, its drop waits first; without it,
        // only the dump's foreign key does, after the dump's header.
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(format.name) + (earlier ? ", earlier table there" : ", no earlier table"));
            Cluster().Sql(db, earlier ? "DELETE FROM public.child WHERE parent_id > 5" : "DROP TABLE public.child");
            const std::string before = earlier ? pgtest::TableChecksum(db, "public.child") : std::string();
            // Longer than any test may take: only the lock time-out ends the wait.
            const pgtest::LockHolder lock(db, "public.parent", std::chrono::seconds(120));
            connector.log.Clear();
            const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/child", dump);
            EXPECT_FALSE(outcome.Succeeded());
            const std::string report = outcome.thrown + pgtest::Narrow(connector.log.All());
            EXPECT_NE(report.find("longer than the lock time-out (300 ms)"), std::string::npos) << report;
            if (earlier) {
                EXPECT_EQ(pgtest::TableChecksum(db, "public.child"), before);
            } else {
                EXPECT_FALSE(pgtest::Exists(db, "public.child"));
            }
        }
        // Back to the start for the other format.
        Cluster().Sql(db, "CREATE TABLE public.child (parent_id integer REFERENCES public.parent (id));"
                          "INSERT INTO public.child SELECT generate_series(1, 10)");
    }
}

// plugin-host is stopped while a restore waits for a lock without a time-out:
// it ends at once, the table as it was.
TEST(Waits, StoppedHostEndsARestoreThatWaitsForALock) {
    const std::string db = pgtest::FreshDatabase("stopped_wait");
    pgtest::CreateSampleTable(db, "public.t", 100);
    Connector connector;
    const std::string file = Cluster().Folder() + "/stopped-" + db + ".sql";
    std::ofstream(file, std::ios::binary) << pgtest::DumpOf(connector, Wide(db) + L"/public/t");
    Cluster().Sql(db, "DELETE FROM public.t WHERE id > 10");
    const std::string before = pgtest::TableChecksum(db, "public.t");
    const std::string link = Cluster().Folder() + "/stopped-" + db + ".link";
    std::ofstream(link) << "LinkModifTime=1\nHost=127.0.0.1\nPort=" << Cluster().Port()
                        << "\nUser=" << ThrowawayCluster::User() << "\nPassword=" << Cluster().Password()
                        << "\nLockTimeout=0\n";
    {
        const pgtest::LockHolder lock(db, "public.t", std::chrono::seconds(120));
        harness::HostProcess host({"--link", link, "put", "pgsql", file, db + "/public/t"});
        ASSERT_TRUE(WaitFor([&] {
            return Cluster().SqlValue(db, "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
                                          " WHERE NOT l.granted AND a.datname = current_database()") != "0";
        })) << host.ErrorSoFar();
        host.Signal(SIGTERM);
        EXPECT_TRUE(pgtest::WaitForExit(host.Pid(), std::chrono::seconds(15))) << "the host still waits for the lock";
        const harness::HostRun run = host.Wait();
        EXPECT_EQ(run.exitStatus, 143) << run.err;
    }
    // Read once the lock is gone: a read waits for it as the restore did.
    EXPECT_EQ(pgtest::TableChecksum(db, "public.t"), before);
}

// --- where the tools come from -----------------------------------------------

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

struct Lookup {
    const char* name;
    const char* path;        // PATH; "planted" is relative to the working directory
    bool insidePlanted;      // the working directory is the planted folder itself
    const wchar_t* folder;   // ToolFolder, or nullptr
};
void PrintTo(const Lookup& c, std::ostream* out) { *out << c.name; }

class ToolLookupTest : public ::testing::TestWithParam<Lookup> {};

// A pg_dump planted in the working directory (or a relative PATH entry) that
// would write out the password it was given. The real one must run instead.
TEST_P(ToolLookupTest, NeverTakesAToolFromTheWorkingDirectory) {
    const Lookup& c = GetParam();
    const std::string db = pgtest::FreshDatabase("lookup");
    pgtest::CreateSampleTable(db, "public.t", 5);
    const fs::path base = fs::path(Cluster().Folder()) / (std::string("lookup-") + c.name);
    const fs::path planted = base / "planted";
    const fs::path marker = base / "password-seen";
    fs::create_directories(planted);
    std::ofstream(planted / "pg_dump") << "#!/bin/sh\necho \"$PGPASSWORD\" > '" << marker.string()
                                       << "'\necho '-- planted dump'\n";
    fs::permissions(planted / "pg_dump", fs::owner_all);

    std::string dump;
    pgtest::Settings settings;
    if (c.folder != nullptr) settings.emplace_back(L"ToolFolder", c.folder);
    Connector connector(settings);
    {
        const pgtest::ScopedEnv path("PATH", c.path);
        const ScopedWorkingDirectory cwd(c.insidePlanted ? planted : base);
        EXPECT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/t", dump), Result::EndOfData)
            << connector.log.All();
    }
    EXPECT_FALSE(fs::exists(marker)) << "the planted tool ran";
    EXPECT_NE(dump.find("CREATE TABLE public.t"), std::string::npos);
    if (c.folder != nullptr) {
        EXPECT_TRUE(connector.log.Contains(L"ToolFolder 'planted' is not an absolute path")) << connector.log.All();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolLookupTest,
    ::testing::Values(Lookup{"EmptyPath", "", true, nullptr}, Lookup{"DotInPath", ".", true, nullptr},
                      Lookup{"RelativeEntry", "planted", false, nullptr},
                      Lookup{"EmptyEntryAtTheEnd", "/nonexistent-oxel:", true, nullptr},
                      Lookup{"EmptyEntryBetween", "/nonexistent-oxel::/nonexistent-too", true, nullptr},
                      Lookup{"RelativeToolFolder", "", false, L"planted"}),
    [](const ::testing::TestParamInfo<Lookup>& info) { return std::string(info.param.name); });

// The link may name the installation's folder; the tools then come from
// there alone, whatever PATH holds.
TEST(Tools, ToolFolderFromTheLink) {
    const std::string db = pgtest::FreshDatabase("toolfolder");
    pgtest::CreateSampleTable(db, "public.t", 5);
    std::string bindir = RunProgram({"pg_config", "--bindir"});
    while (!bindir.empty() && (bindir.back() == '\n' || bindir.back() == ' ')) bindir.pop_back();
    Connector connector({{L"ToolFolder", Wide(bindir)}});
    std::string dump;
    {
        const pgtest::ScopedEnv path("PATH", "/nonexistent-oxel");
        EXPECT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/t", dump), Result::EndOfData)
            << connector.log.All();
    }
    EXPECT_NE(dump.find("CREATE TABLE public.t"), std::string::npos);
}

}  // namespace
