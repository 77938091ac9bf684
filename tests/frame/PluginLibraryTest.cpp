// The loader that the installed headers give hosts: what it finds, what it
// refuses, and that a host's dlclose cannot pull a plug-in out from under
// the REST library's worker threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PluginHarness.h"
#include "frame/PluginLibrary.h"

namespace {

std::string BuiltPlugin(const std::string& deliverable) {
    return std::string(OXEL_TEST_PLUGIN_DIR) + "/" + deliverable + ".so";
}

TEST(PluginLibrary, FindsTheThreeEntryPointsOfEveryDeliverable) {
    for (const auto& deliverable : harness::AllDeliverables()) {
        SCOPED_TRACE(deliverable);
        OxelPlugins::EntryPoints found;
        std::string error;
        ASSERT_TRUE(OxelPlugins::LoadPlugin(BuiltPlugin(deliverable), found, error)) << error;
        ASSERT_NE(found.getBackupDataRead, nullptr);
        ASSERT_NE(found.getBackupDataWrite, nullptr);
        InfoPtr info(found.getPluginInfo());
        EXPECT_FALSE(info->GetPluginName().empty());
    }
}

TEST(PluginLibrary, RefusesWhatIsNoPlugin) {
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {BuiltPlugin("no_such_connector"), "cannot load plug-in: " + BuiltPlugin("no_such_connector")},
        // A loadable library that exports none of the three.
        {std::string(OXEL_TEST_PLUGIN_DIR) + "/../libOxelLib.so.1",
         std::string(OXEL_TEST_PLUGIN_DIR) + "/../libOxelLib.so.1 does not export GetPluginInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OxelPlugins::EntryPoints found;
        std::string error;
        EXPECT_FALSE(OxelPlugins::LoadPlugin(c.path, found, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(found.getPluginInfo, nullptr);
    }
}

// A loopback port that refuses connections: bound, never listening.
int RefusingPort(int& socketFd) {
    socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

class NoLog final : public ILog {
public:
    void Write(LogEvent::ID, const wchar_t*) override {}
};

// Twenty rounds of: load yadisk_connector, let it try a token renewal
// against a port that refuses, then dlclose it as a host might. Exits 0
// when the plug-in stayed loaded throughout.
[[noreturn]] void LoadRenewAndUnload() {
    int socketFd = -1;
    const int port = RefusingPort(socketFd);
    if (port < 0) std::_Exit(2);
    ::setenv("CONNECTOR_ORIGIN_YADISK", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("CONNECTOR_PAUSE_SCALE", "0", 1);
    const std::string path = BuiltPlugin("yadisk_connector");
    for (int round = 0; round < 20; ++round) {
        OxelPlugins::EntryPoints found;
        std::string error;
        if (!OxelPlugins::LoadPlugin(path, found, error)) std::_Exit(3);
        NoLog log;
        harness::MapLink link{{L"Password", L"refresh-token"}};
        try {
            found.getBackupDataWrite(&log, &link)->Destroy();
            std::_Exit(4);  // the renewal cannot have succeeded
        } catch (const std::exception&) {
        }
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ::dlclose(handle);  // the reference just taken
        ::dlclose(handle);  // and the loader's
        if (::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr) std::_Exit(5);
    }
    std::_Exit(0);
}

// Unloading a cloud plug-in after its REST work crashed the process on the
// next round: the library was unmapped while the REST library's threads
// still held its code. Loaded for good, it survives any dlclose.
TEST(PluginLibraryDeathTest, DlcloseAfterRestWorkLeavesThePluginInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadRenewAndUnload(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
