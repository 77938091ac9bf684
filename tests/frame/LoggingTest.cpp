#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "ChildOutput.h"
#include "OxelLib/Strings.h"
#include "PluginHarness.h"

namespace {

using OxelLib::strings::WstrToUTF8;

// Logging and link access of the shared frame, seen through a plug-in
// loaded with dlopen (the probe plug-in logs what it is asked to).
class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("oxel-probe-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        link.Set(L"ProbeRoot", OxelLib::strings::UTF8toWstr(root.string()));
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    harness::StoragePtr Probe(ILog* withLog, ILink* withLink) {
        return harness::StoragePtr(LoadedPlugin(OXEL_PROBE_PLUGIN, "").GetBackupDataWrite(withLog, withLink));
    }

    std::filesystem::path root;
    harness::RecordingLog log;
    harness::MapLink link;
};

TEST_F(Logging, LongLinesAreCutAt511CharactersInLogAndEcho) {
    const std::wstring name(600, L'n');
    std::string echoed = StandardOutputOfChild([&] { Probe(&log, &link)->CreateFolder(name); });
    Probe(&log, &link)->CreateFolder(name);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    const std::wstring expected = (L"creating " + name).substr(0, 511);
    EXPECT_EQ(lines[0].text, expected);
    EXPECT_EQ(lines[0].severity, LogEvent::Information);
    EXPECT_EQ(echoed.substr(0, echoed.find('\n')), WstrToUTF8(expected));
}

TEST_F(Logging, NullLogSilencesLogAndEcho) {
    const std::string echoed = StandardOutputOfChild([&] {
        auto storage = Probe(nullptr, &link);
        storage->CreateFolder(L"quiet");
        storage->DeleteFile(L"missing");
    });
    EXPECT_EQ(echoed, "");
    EXPECT_TRUE(std::filesystem::is_directory(root / "quiet"));
}

TEST_F(Logging, TextsAreNeverTakenAsFormats) {
    const std::wstring name = L"100%d%s%n%ls";
    EXPECT_EQ(Probe(&log, &link)->DeleteFile(name), Result::Failure);
    EXPECT_TRUE(log.Contains(L"Probe: cannot delete '100%d%s%n%ls'")) << WstrToUTF8(log.All());
}

// A character the locale cannot encode costs that character, not the line
// and not the lines after it.
TEST_F(Logging, EchoSurvivesTextTheLocaleCannotShow) {
    const std::string plain = StandardOutputOfChild([&] {
        std::setlocale(LC_ALL, "C");
        Probe(&log, &link)->CreateFolder(L"\u00e4-folder");
    });
    EXPECT_EQ(plain, "creating ?-folder\ndone with ?-folder\n");
    const std::string utf8 = StandardOutputOfChild([&] {
        std::setlocale(LC_ALL, "C.UTF-8");
        Probe(&log, &link)->CreateFolder(L"\u00e4-\U0001F600");
    });
    EXPECT_EQ(utf8, "creating \u00e4-\U0001F600\ndone with \u00e4-\U0001F600\n");
}

TEST_F(Logging, LinkValuesCrossAsUtf8) {
    link.Set(L"Token", L"t\u00f6k\U0001F600");
    auto storage = Probe(&log, &link);
    CFileAttributes ignored;
    storage->GetElementAttributes(L"link:Token", ignored);
    storage->GetElementAttributes(L"link:WSTempPath", ignored);
    EXPECT_TRUE(log.Contains(L"Token=t\u00f6k\U0001F600"));
    EXPECT_TRUE(log.Contains(L"WSTempPath="));

    storage->SetElementAttributes(L"link:Password=r\u00e9new\u00e9d", CFileAttributes());
    ASSERT_EQ(link.Writes().size(), 1u);
    EXPECT_EQ(link.Writes()[0].first, L"Password");
    EXPECT_EQ(link.Writes()[0].second, L"r\u00e9new\u00e9d");
}

TEST_F(Logging, NoLinkReadsEmptyAndDropsWrites) {
    auto storage = Probe(&log, nullptr);
    CFileAttributes ignored;
    storage->GetElementAttributes(L"link:Password", ignored);
    EXPECT_EQ(storage->SetElementAttributes(L"link:Password=x", CFileAttributes()), Result::Success);
    EXPECT_TRUE(log.Contains(L"Password="));
    // Without a root the probe touches nothing: a missing link is not "/".
    EXPECT_EQ(storage->CreateFolder(L"x"), Result::Failure);
}

}  // namespace
