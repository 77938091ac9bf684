// A staging folder that runs out of space, made real: a 64 KiB tmpfs
// mounted in a mount namespace of this process only. The namespace is set
// up in main(), before any thread exists; where that is not permitted the
// tests say so and skip.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "OxelLib/Strings.h"
#include "PluginHarness.h"
#include "child_process.h"

namespace {

testsupport::TempDir* g_folder = nullptr;
std::string g_unavailable;  // why there is no small tmpfs, empty when there is

void MountSmallTmpfs() {
    g_folder = new testsupport::TempDir("yadisk-full-");
    if (::unshare(CLONE_NEWNS) != 0) {
        g_unavailable = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_unavailable = std::string("making mounts private: ") + std::strerror(errno);
    } else if (::mount("oxel-staging", g_folder->path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        g_unavailable = std::string("mounting tmpfs: ") + std::strerror(errno);
    }
}

class FullStagingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_unavailable.empty()) GTEST_SKIP() << "no private small tmpfs: " << g_unavailable;
        // No stored token: nothing here needs the network.
        link_.Set(L"WSTempPath", OxelLib::strings::UTF8toWstr(g_folder->path()));
        storage_ = harness::MakeStorage("yadisk_connector", &log_, &link_);
    }

    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

// The failed file gives its space back at once, so that the next file of a
// folder copy still fits while the failed one is still open.
TEST_F(FullStagingFolder, WritingPastTheFreeSpaceAsksTheUserToActAndFreesTheSpace) {
    unsigned int handle = 0;
    ASSERT_EQ(storage_->OpenFile(L"big.bin", FileAccessMode::Write, handle), Result::Success) << log_.All();
    const std::string bytes = harness::PatternBytes(256 * 1024);
    int result = Result::Success;
    for (std::size_t at = 0; at < bytes.size() && result == Result::Success; at += 16384) {
        unsigned int size = 16384;
        result = storage_->WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + at), size, handle);
    }
    EXPECT_EQ(result, Result::InsufficientSpace);
    const auto lines = log_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().severity, LogEvent::ActionRequired);
    EXPECT_EQ(lines.back().text, L"Insufficient space on drive with workstation temporary folder. Check " +
                                     OxelLib::strings::UTF8toWstr(g_folder->path()));

    unsigned int next = 0;
    ASSERT_EQ(storage_->OpenFile(L"next.bin", FileAccessMode::Write, next), Result::Success) << log_.All();
    EXPECT_EQ(harness::WriteAll(*storage_, next, bytes.substr(0, 48 * 1024), 16384), Result::Success) << log_.All();
    // Nothing was sent, and nothing will be: no stored token is needed.
    EXPECT_EQ(storage_->CloseFile(handle), Result::Failure);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    MountSmallTmpfs();
    return RUN_ALL_TESTS();
}
