// Paths that name nothing: the code the interface gives for them, a log
// line exactly when the code is a failure, and never bytes to read.
#include "Suite.h"

namespace conformance {
namespace {

class MissingPaths : public Conformance {};

struct MissingCase {
    const char* name;
    int ExpectedCodes::*expected;
    std::function<int(IBackupDataWrite&, const std::wstring& folder, const std::wstring& entry)> operation;
};

const MissingCase kCases[] = {
    {"listing a missing folder", &ExpectedCodes::listMissingFolder,
     [](IBackupDataWrite& storage, const std::wstring& folder, const std::wstring&) {
         std::list<CFileInfo> entries;
         const int code = storage.GetListing(folder, entries);
         EXPECT_TRUE(entries.empty());
         return code;
     }},
    {"attributes of a missing entry", &ExpectedCodes::attributesOfMissing,
     [](IBackupDataWrite& storage, const std::wstring&, const std::wstring& entry) {
         CFileAttributes attributes;
         return storage.GetElementAttributes(entry, attributes);
     }},
    {"deleting a missing entry", &ExpectedCodes::deleteMissingFile,
     [](IBackupDataWrite& storage, const std::wstring&, const std::wstring& entry) {
         return storage.DeleteFile(entry);
     }},
    {"deleting a missing folder", &ExpectedCodes::deleteMissingFolder,
     [](IBackupDataWrite& storage, const std::wstring& folder, const std::wstring&) {
         return storage.DeleteFolder(folder);
     }},
    {"opening a missing entry for reading", &ExpectedCodes::openMissingForReading,
     [](IBackupDataWrite& storage, const std::wstring&, const std::wstring& entry) {
         unsigned int handle = 0;
         const int code = storage.OpenFile(entry, FileAccessMode::Read, handle);
         storage.CloseFile(handle);
         return code;
     }},
};

TEST_P(MissingPaths, GiveTheirCodeAndLogOnlyFailures) {
    const std::wstring fresh = Service().FreshFolder();
    const std::wstring folder = Service().MissingFolder(fresh);
    const std::wstring entry = Join(fresh, L"absent");
    Storage();
    for (const MissingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        const int expected = D().codes.*c.expected;
        EXPECT_EQ(c.operation(Storage(), folder, entry), expected) << log_.All();
        if (expected == Result::Failure) {
            EXPECT_TRUE(LoggedError()) << "a failure is explained in the log";
        } else {
            EXPECT_FALSE(LoggedError()) << log_.All();
        }
    }
}

// Where the open succeeds, the read must not: a missing entry never reads
// as complete, empty or not.
TEST_P(MissingPaths, ReadingAMissingEntryFails) {
    const std::wstring entry = Join(Service().FreshFolder(), L"absent");
    std::string bytes;
    const int opened = D().codes.openMissingForReading;
    const int expected = opened == Result::Success ? Result::Failure : opened;
    EXPECT_EQ(Read(entry, bytes), expected);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(LoggedError(), expected == Result::Failure) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Every, MissingPaths, ::testing::ValuesIn(Every()), ParamName);

}  // namespace
}  // namespace conformance
