#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include "OxelLib/FileAttributes.h"
#include "OxelLib/Filesystem.h"
#include "OxelLib/OpenedFiles.h"
#include "OxelLib/Strings.h"
#include "OxelLib/System.h"

namespace {

using namespace OxelLib::strings;

TEST(Utf8, EveryCodePointRoundTrips) {
    std::wstring all;
    for (wchar_t cp = 1; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
    const std::string utf8 = WstrToUTF8(all);
    EXPECT_EQ(UTF8toWstr(utf8), all);
    EXPECT_EQ(WstrToUTF8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WstrToUTF8(L"\u00e9"), "\xC3\xA9");
}

struct BadInput {
    const char* name;
    std::string bytes;
    std::wstring decoded;
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class Utf8Invalid : public ::testing::TestWithParam<BadInput> {};

TEST_P(Utf8Invalid, BecomesReplacementCharacters) { EXPECT_EQ(UTF8toWstr(GetParam().bytes), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Invalid,
    ::testing::Values(BadInput{"lone_continuation", "a\x80" "b", L"a\uFFFDb"},
                      BadInput{"truncated_at_end", "a\xE2\x82", L"a\uFFFD"},
                      BadInput{"truncated_then_ascii", "\xE2\x82z", L"\uFFFDz"},
                      BadInput{"overlong_slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
                      BadInput{"overlong_three_bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
                      BadInput{"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                      BadInput{"above_max", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      BadInput{"invalid_lead", "\xFF\xFE", L"\uFFFD\uFFFD"},
                      BadInput{"nul_kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8, WideValuesThatAreNotCharactersBecomeReplacement) {
    std::wstring bad;
    bad.push_back(static_cast<wchar_t>(0xD800));
    bad.push_back(static_cast<wchar_t>(0x110000));
    bad.push_back(static_cast<wchar_t>(-1));
    EXPECT_EQ(WstrToUTF8(bad), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Strings, ReplaceIsLeftToRightAndNeverRescans) {
    EXPECT_EQ(Replace("a\\b\\\\c", "\\", "\\\\"), "a\\\\b\\\\\\\\c");
    EXPECT_EQ(Replace("aaa", "aa", "a"), "aa");
    EXPECT_EQ(Replace("abc", "", "x"), "abc");
    EXPECT_EQ(Replace("", "a", "b"), "");
}

TEST(Strings, SplitKeepsEmptyPiecesInOrder) {
    EXPECT_EQ(Split("/a/b//c/", "/"), (std::vector<std::string>{"", "a", "b", "", "c", ""}));
    EXPECT_EQ(Split("a\\b/c", "/\\"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Split("", "/"), (std::vector<std::string>{""}));
}

TEST(Strings, ParseDecimalTakesOnlyWholeDigitTextsThatFit64Bits) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"007", 7},
        {"5242880", 5242880},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.first), c.second) << '"' << c.first << '"';
}

TEST(Filesystem, StagingFilesAreNewPrivateAndUnique) {
    const auto folder = std::filesystem::temp_directory_path() / ("oxel-staging-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string path = OxelLib::filesystem::GetUniqueTempFilePath(folder.string());
        EXPECT_TRUE(seen.insert(path).second);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), folder);
    }
    for (const auto& path : seen) OxelLib::filesystem::SafeDeleteFile(path.c_str());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove(folder);
}

TEST(Filesystem, StagingFolderThatCannotHoldFilesIsReported) {
    try {
        OxelLib::filesystem::GetUniqueTempFilePath("/nonexistent-oxel-folder");
        FAIL() << "no error for a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    OxelLib::filesystem::SafeDeleteFile("/nonexistent-oxel-folder/file");
    OxelLib::filesystem::SafeDeleteFile(nullptr);
}

TEST(System, ErrnoNames) {
    EXPECT_EQ(OxelLib::system::GetErrnoNameString(ENOSPC), "ENOSPC");
    EXPECT_EQ(OxelLib::system::GetErrnoNameString(EACCES), "EACCES");
    EXPECT_FALSE(OxelLib::system::GetErrnoNameString(99999).empty());
}

class CountingFile : public OpenedFile {
public:
    CountingFile(FileAccessMode::ID mode, int& destroyed) : OpenedFile(mode), destroyed_(destroyed) {}
    ~CountingFile() override { ++destroyed_; }

private:
    int& destroyed_;
};

TEST(OpenedFiles, HandlesAreNonZeroUniqueAndOwnTheirRecords) {
    int destroyed = 0;
    {
        AllOpenedFiles table;
        const unsigned a = table.add(new CountingFile(FileAccessMode::Write, destroyed));
        const unsigned b = table.add(new CountingFile(FileAccessMode::Read, destroyed));
        EXPECT_NE(a, 0u);
        EXPECT_NE(b, 0u);
        EXPECT_NE(a, b);
        EXPECT_EQ(table.Files.at(a)->GetMode(), FileAccessMode::Write);
        EXPECT_EQ(table.Files.at(b)->GetMode(), FileAccessMode::Read);
        table.Files.erase(a);
        EXPECT_EQ(destroyed, 1);
        const unsigned c = table.add(new CountingFile(FileAccessMode::Read, destroyed));
        EXPECT_NE(c, b);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(FileAttributes, DefaultsAndDirectoryBit) {
    CFileAttributes attributes;
    EXPECT_EQ(attributes.ValidFields, 0);
    EXPECT_FALSE(attributes.IsDirectory());
    attributes.Attributes = FileAttributeBits::Directory;
    EXPECT_TRUE(attributes.IsDirectory());
    const CFileInfo info(L"name", attributes);
    EXPECT_EQ(info.Name, L"name");
    EXPECT_TRUE(info.Attributes.IsDirectory());
}

}  // namespace
