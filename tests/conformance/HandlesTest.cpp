// Handles the host gets wrong or gives up early, and a storage object
// destroyed while files are open.
#include "Suite.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace conformance {
namespace {

// Processes this one started that are still there (the emulator included).
std::set<int> ChildProcesses() {
    std::set<int> children;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: comm may hold blanks, so count from ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self) children.insert(pid);
    }
    if (proc != nullptr) ::closedir(proc);
    return children;
}

class Handles : public Conformance {
protected:
    // An entry large enough that its transfer is still going on when the
    // host stops: several chunks, or more than a pipe holds.
    std::size_t LargeSize() const { return std::max<std::size_t>(2 * D().chunkSize + 5, 4u << 20); }
};

TEST_P(Handles, UnknownHandlesAreRefused) {
    Storage();
    unsigned char byte = 'x';
    unsigned int size = 1;
    EXPECT_EQ(Storage().ReadFile(&byte, size, 4242), Result::Failure);
    size = 1;
    EXPECT_EQ(Storage().WriteFile(&byte, size, 4242), Result::Failure);
    EXPECT_EQ(Storage().CloseFile(4242), D().codes.closeUnknownHandle);
    EXPECT_TRUE(log_.Lines().empty()) << log_.All();
}

TEST_P(Handles, WritingToAHandleOpenForReadingFails) {
    SKIP_IF_KNOWN_FAULT("write on a read handle");
    const std::wstring path = Join(Service().FreshFolder(), L"entry");
    Service().SeedEntry(path, 1000, 1);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Read, handle), Result::Success) << log_.All();
    const std::string bytes(100, 'w');
    unsigned int size = static_cast<unsigned int>(bytes.size());
    EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
              Result::Failure);
    std::string back;
    EXPECT_EQ(harness::ReadAll(Storage(), handle, back), Result::EndOfData) << "the read goes on unharmed";
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_TRUE(Service().Comparable(back) == Service().Comparable(Service().StoredContent(path)));
}

TEST_P(Handles, ReadingFromAHandleOpenForWritingFails) {
    const std::wstring path = Join(Service().FreshFolder(), L"entry");
    const std::string sample = Service().Sample(path, 1000, 2);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Write, handle), Result::Success) << log_.All();
    std::vector<unsigned char> buffer(4096);
    unsigned int size = static_cast<unsigned int>(buffer.size());
    EXPECT_EQ(Storage().ReadFile(buffer.data(), size, handle), Result::Failure);
    EXPECT_EQ(harness::WriteAll(Storage(), handle, sample), Result::Success) << "the write goes on unharmed";
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success) << log_.All();
    EXPECT_TRUE(Service().Comparable(Service().StoredContent(path)) == Service().Comparable(sample));
}

TEST_P(Handles, SecondCloseIsOfAnUnknownHandle) {
    const std::wstring path = Join(Service().FreshFolder(), L"entry");
    Service().SeedEntry(path, 1000, 3);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Read, handle), Result::Success) << log_.All();
    std::string bytes;
    ASSERT_EQ(harness::ReadAll(Storage(), handle, bytes), Result::EndOfData);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_EQ(Storage().CloseFile(handle), D().codes.closeUnknownHandle);
    unsigned int size = 16;
    unsigned char buffer[16];
    EXPECT_EQ(Storage().ReadFile(buffer, size, handle), Result::Failure);
}

// The host reads a little of a large entry and closes it: nothing is
// reported, and the entry reads whole afterwards.
TEST_P(Handles, ReadThatStopsEarlyEndsQuietly) {
    const std::wstring path = Join(Service().FreshFolder(), L"large");
    Service().SeedEntry(path, LargeSize(), 4);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Read, handle), Result::Success) << log_.All();
    std::vector<unsigned char> buffer(1u << 16);
    unsigned int size = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(Storage().ReadFile(buffer.data(), size, handle), Result::Success);
    EXPECT_EQ(size, buffer.size());
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_FALSE(LoggedError()) << log_.All();

    std::string whole;
    EXPECT_EQ(Read(path, whole, 1u << 20), Result::EndOfData) << log_.All();
    EXPECT_TRUE(Service().Comparable(whole) == Service().Comparable(Service().StoredContent(path)));
}

// Destroying the storage object with a write and a read open abandons
// both: nothing more goes to the service, no staging file and no tool
// process stays behind.
TEST_P(Handles, DestroyingTheStorageWithOpenFilesLeavesNothingBehind) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring reading = Join(folder, L"large");
    const std::wstring writing = Join(folder, L"written");
    Service().SeedEntry(reading, LargeSize(), 5);
    const std::string sample = Service().Sample(writing, 100000, 6);
    const std::set<int> before = ChildProcesses();

    unsigned int in = 0;
    unsigned int out = 0;
    ASSERT_EQ(Storage().OpenFile(writing, FileAccessMode::Write, out), Result::Success) << log_.All();
    ASSERT_EQ(harness::WriteAll(Storage(), out, sample.substr(0, sample.size() / 2)), Result::Success);
    ASSERT_EQ(Storage().OpenFile(reading, FileAccessMode::Read, in), Result::Success) << log_.All();
    std::vector<unsigned char> buffer(1u << 16);
    unsigned int size = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(Storage().ReadFile(buffer.data(), size, in), Result::Success);
    FaultInjection* faults = Service().Faults();
    const std::size_t requests = faults != nullptr ? faults->Requests() : 0;

    storage_.reset();

    if (faults != nullptr) {
        EXPECT_EQ(faults->Requests(), requests) << "requests after the destruction";
    }
    if (D().stagesWrites) {
        EXPECT_TRUE(StagingFiles().empty());
        EXPECT_ANY_THROW(Service().StoredContent(writing)) << "an abandoned write was stored";
    }
    EXPECT_EQ(ChildProcesses(), before);
}

INSTANTIATE_TEST_SUITE_P(Every, Handles, ::testing::ValuesIn(Every()), ParamName);

}  // namespace
}  // namespace conformance
