#include "ProbeHost.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

#include "WaitFor.h"

namespace {

namespace fs = std::filesystem;

// SIGINT and SIGTERM in the middle of a transfer: the host removes its
// temporary file, destroys the storage object (the probe plug-in's
// ".probe-partial" file stands for a staging file) and exits 128 + signal.
// A FIFO on one side holds the transfer open until the test writes more.
class Interruption : public ProbeHost {
protected:
    int OpenFifo(const fs::path& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) return -1;
        return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    static std::uint64_t SizeOf(const fs::path& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? 0 : size;
    }
    // The first entry of `folder` whose name holds `part`.
    static fs::path Find(const fs::path& folder, const std::string& part) {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(part) != std::string::npos) return entry.path();
        return {};
    }
    const std::string block = std::string(32768, 'x');
};

TEST_F(Interruption, DownloadLeavesNoPartialFile) {
    const int fifo = OpenFifo(remote / "stream.bin");
    ASSERT_GE(fifo, 0);
    harness::HostProcess host(WithLink({"get", probe, "stream.bin", local.string()}));
    ASSERT_EQ(::write(fifo, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    fs::path partial;
    ASSERT_TRUE(WaitFor([&] {
        partial = Find(local, ".partial-");
        return !partial.empty() && SizeOf(partial) == block.size();
    }));
    host.Signal(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(partial); }));  // removed at the signal
    // The host sees the request after this read; it may be gone by the write.
    [[maybe_unused]] const auto written = ::write(fifo, block.data(), block.size());
    const auto run = host.Wait();
    ::close(fifo);
    EXPECT_EQ(run.exitStatus, 143) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_EQ(EntriesIn(local), 0u);
}

TEST_F(Interruption, UploadDestroysTheStorageObjectAndCommitsNothing) {
    const int fifo = OpenFifo(local / "stream.bin");
    ASSERT_GE(fifo, 0);
    harness::HostProcess host(WithLink({"put", probe, (local / "stream.bin").string(), "stream.bin"}));
    ASSERT_EQ(::write(fifo, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ASSERT_TRUE(WaitFor([&] { return SizeOf(remote / "stream.bin.probe-partial") == block.size(); }));
    host.Signal(SIGINT);
    ASSERT_TRUE(WaitFor([&] { return host.ErrorSoFar().find("interrupted") != std::string::npos; }));
    [[maybe_unused]] const auto written = ::write(fifo, block.data(), block.size());
    const auto run = host.Wait();
    ::close(fifo);
    EXPECT_EQ(run.exitStatus, 130) << run.err;
    EXPECT_EQ(EntriesIn(remote), 0u);  // neither the staged bytes nor a committed file
}

}  // namespace
