// Names outside ASCII: they travel in the argument header of the content
// calls as escapes, in the JSON bodies of the other calls as they are, and
// the service holds and lists exactly the name the host gave.
#include "DropboxFixture.h"

#include "OxelLib/Strings.h"

using namespace dropboxtest;

namespace {

struct NameCase {
    const char* label;
    std::wstring name;
};

bool IsPrintableAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

TEST_F(DropboxTest, NamesOutsideAsciiRoundTripThroughTheArgumentHeader) {
    const NameCase cases[] = {
        {"accents", L"caf\u00e9 \u00e0 la cr\u00e8me"},
        {"decomposed accent", L"cafe\u0301"},
        {"CJK", L"\u6587\u4ef6\u540d"},
        {"emoji beyond the BMP", L"\U0001F600 smile \U0001F680"},
        {"DEL", L"del\x7f" L"ete"},
        {"quote and backslash-free JSON specials", L"say \"hi\" & tab\tend"},
    };
    unsigned seed = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        Emulator().clearJournal();
        const std::wstring folder = L"names\\" + std::to_wstring(++seed);
        const std::string utf8 = OxelLib::strings::WstrToUTF8(c.name);
        const std::string bytes = harness::PatternBytes(1000 + seed, seed);

        ASSERT_EQ(Upload(folder + L"\\" + c.name, bytes), Result::Success) << log_.All();
        const std::string stored = "/names/" + std::to_string(seed) + "/" + utf8;
        const auto info = Emulator().fileInfo(stored);
        ASSERT_FALSE(info.is_null()) << "the service holds it under another name";
        EXPECT_EQ(info.at("name").as_string(), utf8);

        std::list<CFileInfo> entries;
        ASSERT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries.front().Name == c.name);
        std::string back;
        EXPECT_EQ(Download(folder + L"\\" + c.name, back), Result::EndOfData) << log_.All();
        EXPECT_TRUE(back == bytes);

        const Journal journal = TakeJournal();
        std::size_t headers = 0;
        for (const auto& entry : journal.entries.as_array()) {
            const std::string argument = Header(entry, "Dropbox-API-Arg");
            if (argument.empty()) continue;
            ++headers;
            EXPECT_TRUE(IsPrintableAscii(argument)) << argument;
        }
        EXPECT_EQ(headers, 3u) << "start, finish and download";
        EXPECT_EQ(Argument(journal.Requests("/2/files/download").at(0)).at("path").as_string(), stored);
    }
    EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
}

}  // namespace
