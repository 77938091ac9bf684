// Listings and attributes: what a folder shows, at every level.
#include "Suite.h"

namespace conformance {
namespace {

class Listing : public Conformance {
protected:
    // The entry `name` of `folder` alone, or a failure.
    void ExpectOnly(const std::wstring& folder, const std::wstring& name, std::uint32_t kind) {
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
        ASSERT_EQ(Names(entries), std::vector<std::wstring>{name}) << "in " << folder;
        EXPECT_EQ(entries.front().Attributes.Attributes, kind) << name;
    }
};

TEST_P(Listing, EmptyFolderHasNoEntries) {
    const std::wstring folder = Service().FreshFolder();
    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(LoggedError()) << log_.All();
}

TEST_P(Listing, EntriesAlreadyInTheListStay) {
    const std::wstring folder = Service().FreshFolder();
    Service().SeedEntry(Join(folder, L"entry"), 300, 1);
    std::list<CFileInfo> entries(1);
    entries.front().Name = L"kept";
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    EXPECT_EQ(Names(entries), (std::vector<std::wstring>{L"entry", L"kept"}));
}

TEST_P(Listing, OneEntryShowsAsAFileWithItsSize) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring path = Join(folder, L"entry");
    Service().SeedEntry(path, 300, 1);
    ExpectOnly(folder, L"entry", FileAttributeBits::Normal);

    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success);
    const CFileAttributes& attributes = entries.front().Attributes;
    if (D().reportsSizes) {
        EXPECT_TRUE(attributes.ValidFields & ValidField::Size);
        EXPECT_EQ(attributes.Size, Service().StoredContent(path).size());
    } else {
        EXPECT_FALSE(attributes.ValidFields & ValidField::Size);
    }
}

// More entries than the emulated services put on one page; every one comes
// once, whichever page it was on.
TEST_P(Listing, LargeFolderListsEveryEntryOnce) {
    const std::wstring folder = Service().FreshFolder();
    std::vector<std::wstring> expected;
    for (int i = 0; i < 45; ++i) {
        const std::wstring name = L"entry" + std::to_wstring(100 + i);
        Service().SeedEntry(Join(folder, name), 10, static_cast<unsigned>(i));
        expected.push_back(name);
    }
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    EXPECT_EQ(Names(entries), expected);
}

// From the test's folder up to the root, each folder shows the next one
// down as a folder.
TEST_P(Listing, EveryAncestorShowsItsChildAsAFolder) {
    std::wstring path = Service().FreshFolder();
    while (!path.empty()) {
        const auto cut = path.find_last_of(L'\\');
        const std::wstring parent = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
        const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(parent, entries), Result::Success) << "listing '" << parent << "'\n"
                                                                          << log_.All();
        const CFileInfo* child = Find(entries, name);
        ASSERT_NE(child, nullptr) << name << " missing in '" << parent << "'";
        EXPECT_EQ(child->Attributes.Attributes, FileAttributeBits::Directory) << name;
        path = parent;
    }
}

TEST_P(Listing, TimesSetOnAnEntryComeBackWhereKept) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring path = Join(folder, L"timed");
    Service().SeedEntry(path, 1000, 3);
    CFileAttributes times;
    times.CreationTime = 1706745599;  // 2024-01-31 23:59:59 UTC
    times.ModificationTime = 86400;
    times.ValidFields = ValidField::CreationTime | ValidField::ModificationTime;
    ASSERT_EQ(Storage().SetElementAttributes(path, times), Result::Success) << log_.All();

    CFileAttributes got;
    ASSERT_EQ(Storage().GetElementAttributes(path, got), Result::Success) << log_.All();
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
    ASSERT_EQ(entries.size(), 1u);
    for (const CFileAttributes& attributes : {got, entries.front().Attributes}) {
        EXPECT_EQ(attributes.Attributes, FileAttributeBits::Normal);
        const int timeBits = ValidField::CreationTime | ValidField::ModificationTime;
        if (D().keepsTimes) {
            EXPECT_TRUE(attributes.ValidFields & ValidField::ModificationTime);
            EXPECT_EQ(attributes.ModificationTime, times.ModificationTime);
        } else {
            EXPECT_EQ(attributes.ValidFields & timeBits, 0);
        }
        if (D().keepsCreationTime) {
            EXPECT_TRUE(attributes.ValidFields & ValidField::CreationTime);
            EXPECT_EQ(attributes.CreationTime, times.CreationTime);
        }
    }
    CFileAttributes folderAttributes;
    ASSERT_EQ(Storage().GetElementAttributes(folder, folderAttributes), Result::Success) << log_.All();
    EXPECT_EQ(folderAttributes.Attributes, FileAttributeBits::Directory);
}

INSTANTIATE_TEST_SUITE_P(Every, Listing, ::testing::ValuesIn(Every()), ParamName);

class NestedFolders : public Listing {};

// Missing parents are made on the way down.
TEST_P(NestedFolders, FoldersNestAtAnyDepth) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring deepest = folder + L"\\a\\b\\c";
    ASSERT_EQ(Storage().CreateFolder(deepest), Result::Success) << log_.All();
    Service().SeedEntry(Join(deepest, L"entry"), 10, 1);
    ExpectOnly(folder, L"a", FileAttributeBits::Directory);
    ExpectOnly(folder + L"\\a", L"b", FileAttributeBits::Directory);
    ExpectOnly(folder + L"\\a\\b", L"c", FileAttributeBits::Directory);
    ExpectOnly(deepest, L"entry", FileAttributeBits::Normal);
    EXPECT_EQ(Storage().CreateFolder(deepest), Result::Success) << "a folder that exists is no failure";
    EXPECT_FALSE(LoggedError()) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Running, NestedFolders,
                         ::testing::ValuesIn(Running([](const Deliverable& d) { return d.nestedFolders; })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NestedFolders);

}  // namespace
}  // namespace conformance
