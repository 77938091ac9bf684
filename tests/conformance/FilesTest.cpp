// Whole entries: overwriting, reading to the end, deleting.
#include "Suite.h"

namespace conformance {
namespace {

class Files : public Conformance {
protected:
    std::wstring Parent(const std::wstring& path) const {
        const auto cut = path.find_last_of(L'\\');
        return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    }
};

TEST_P(Files, OverwriteYieldsTheNewBytesAndOneEntry) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring path = Join(folder, L"entry");
    const std::string first = Service().Sample(path, 20000, 1);
    const std::string second = Service().Sample(path, 5000, 2);
    ASSERT_NE(Service().Comparable(first), Service().Comparable(second));
    ASSERT_EQ(Write(path, first), Result::Success) << log_.All();
    ASSERT_EQ(Write(path, second), Result::Success) << log_.All();

    std::string back;
    ASSERT_EQ(Read(path, back), Result::EndOfData) << log_.All();
    EXPECT_TRUE(Service().Comparable(back) == Service().Comparable(second))
        << "read " << back.size() << " bytes, wrote " << second.size() << " last";
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    EXPECT_EQ(Names(entries), std::vector<std::wstring>{L"entry"});
}

// A read asks for more than is left: it gets the rest with 0, and the next
// read gets nothing with 5.
TEST_P(Files, ReadPastTheEndGivesTheRestThenEndOfData) {
    const std::wstring path = Join(Service().FreshFolder(), L"entry");
    Service().SeedEntry(path, 5000, 4);
    std::string whole;
    ASSERT_EQ(Read(path, whole), Result::EndOfData) << log_.All();
    ASSERT_GT(whole.size(), 10u);

    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Read, handle), Result::Success) << log_.All();
    std::vector<unsigned char> buffer(whole.size() + 4096);
    unsigned int size = static_cast<unsigned int>(whole.size() - 10);
    ASSERT_EQ(Storage().ReadFile(buffer.data(), size, handle), Result::Success);
    EXPECT_EQ(size, whole.size() - 10);
    std::string again(reinterpret_cast<const char*>(buffer.data()), size);
    size = 4096;
    ASSERT_EQ(Storage().ReadFile(buffer.data(), size, handle), Result::Success);
    EXPECT_EQ(size, 10u);
    again.append(reinterpret_cast<const char*>(buffer.data()), size);
    size = 4096;
    EXPECT_EQ(Storage().ReadFile(buffer.data(), size, handle), Result::EndOfData);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_TRUE(Service().Comparable(again) == Service().Comparable(whole));
}

// A file where the path needs a folder: one line says which part of the
// path is a file, with the same result on every service, and the file stays.
TEST_P(Files, WriteBelowAFileSaysWhichPartIsAFile) {
    if (Service().Faults() == nullptr) GTEST_SKIP() << "a table has nothing below it";
    const std::wstring file = Join(Service().FreshFolder(), L"file.bin");
    Service().SeedEntry(file, 100, 5);
    const std::string before = Service().StoredContent(file);
    EXPECT_EQ(Write(Join(file, L"inside.txt"), Service().Sample(file, 50, 6)), Result::Failure);
    EXPECT_TRUE(log_.Contains(L"file.bin' is a file, so nothing can be stored below it")) << log_.All();
    EXPECT_EQ(Service().StoredContent(file), before);
}

TEST_P(Files, DeletedEntryIsGone) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring path = Join(folder, L"entry");
    Service().SeedEntry(path, 100, 5);
    Service().SeedEntry(Join(folder, L"other"), 100, 6);
    ASSERT_EQ(Storage().DeleteFile(path), Result::Success) << log_.All();
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    EXPECT_EQ(Names(entries), std::vector<std::wstring>{L"other"});
    EXPECT_ANY_THROW(Service().StoredContent(path));
}

TEST_P(Files, DeletedFolderGoesWithEverythingInIt) {
    const std::wstring folder = Service().NonEmptyFolder(Service().FreshFolder());
    ASSERT_EQ(Storage().DeleteFolder(folder), Result::Success) << log_.All();
    const std::wstring parent = Parent(folder);
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(parent, entries), Result::Success) << log_.All();
    EXPECT_EQ(Find(entries, folder.substr(parent.empty() ? 0 : parent.size() + 1)), nullptr)
        << "still listed in '" << parent << "'";
    EXPECT_FALSE(LoggedError()) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Every, Files, ::testing::ValuesIn(Every()), ParamName);

}  // namespace
}  // namespace conformance
