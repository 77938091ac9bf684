// Awkward names, each as a folder and a file in it: created, listed, read
// back and deleted by the same name, and held by the service under it.
#include "AwkwardNames.h"
#include "Suite.h"

namespace conformance {
namespace {

class PathNames : public Conformance {};

TEST_P(PathNames, EveryNameRoundTripsAsFolderAndFile) {
    const std::wstring fresh = Service().FreshFolder();
    unsigned seed = 0;
    for (const AwkwardName& awkward : AwkwardNames()) {
        SCOPED_TRACE(awkward.label);
        if (RefusesName(D(), awkward.name)) continue;
        // A folder each: names that a service folds together stay apart.
        const std::wstring base = Join(fresh, std::to_wstring(++seed));
        const std::wstring folder = Join(base, awkward.name);
        const std::wstring file = Join(folder, awkward.name);
        const std::string bytes = Service().Sample(file, 1000 + seed, seed);

        // One level at a time: not every service makes missing parents.
        ASSERT_EQ(Storage().CreateFolder(base), Result::Success) << log_.All();
        ASSERT_EQ(Storage().CreateFolder(folder), Result::Success) << log_.All();
        ASSERT_EQ(Write(file, bytes), Result::Success) << log_.All();
        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(base, entries), Result::Success) << log_.All();
        EXPECT_EQ(Names(entries), std::vector<std::wstring>{awkward.name});
        entries.clear();
        ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
        EXPECT_EQ(Names(entries), std::vector<std::wstring>{awkward.name});
        EXPECT_TRUE(Service().StoredContent(file) == bytes) << "the service holds it under another name";
        std::string back;
        EXPECT_EQ(Read(file, back), Result::EndOfData) << log_.All();
        EXPECT_TRUE(back == bytes);
        CFileAttributes attributes;
        EXPECT_EQ(Storage().GetElementAttributes(file, attributes), Result::Success) << log_.All();

        EXPECT_EQ(Storage().DeleteFile(file), Result::Success) << log_.All();
        entries.clear();
        ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(Storage().DeleteFolder(folder), Result::Success) << log_.All();
        entries.clear();
        ASSERT_EQ(Storage().GetListing(base, entries), Result::Success) << log_.All();
        EXPECT_TRUE(entries.empty());
    }
    EXPECT_FALSE(LoggedError()) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Running, PathNames, ::testing::ValuesIn(Running([](const Deliverable& d) {
                             return d.content == Content::AnyBytes;
                         })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PathNames);

}  // namespace
}  // namespace conformance
