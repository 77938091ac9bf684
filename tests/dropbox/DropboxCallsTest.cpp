// The calls of the metadata operations and how their answers are judged:
// the tolerated error paths, the service's words in the log, the root.
#include "DropboxFixture.h"

using namespace dropboxtest;

namespace {

using web::json::value;

TEST_F(DropboxTest, RootIsAFolderWithoutAskingTheService) {
    Storage();
    Emulator().clearJournal();
    for (const std::wstring root : {L"", L"\\"}) {
        CFileAttributes attributes;
        ASSERT_EQ(Storage().GetElementAttributes(root, attributes), Result::Success) << log_.All();
        EXPECT_EQ(attributes.Attributes, FileAttributeBits::Directory);
        EXPECT_FALSE(attributes.ValidFields & ValidField::Size);
        EXPECT_EQ(Storage().CreateFolder(root), Result::Success);
    }
    EXPECT_TRUE(TakeJournal().entries.as_array().size() == 0) << TakeJournal().entries.serialize();
}

TEST_F(DropboxTest, AttributesOfFilesAndFolders) {
    Emulator().putFile("/Docs/report.txt", std::string(1234, 'r'));
    CFileAttributes file;
    ASSERT_EQ(Storage().GetElementAttributes(L"docs\\REPORT.txt", file), Result::Success) << log_.All();
    EXPECT_EQ(file.Attributes, FileAttributeBits::Normal);
    EXPECT_EQ(file.Size, 1234u);
    EXPECT_EQ(file.ValidFields & 0x0F, ValidField::Size) << "the service's times are not taken over";
    CFileAttributes folder;
    ASSERT_EQ(Storage().GetElementAttributes(L"\\Docs\\", folder), Result::Success) << log_.All();
    EXPECT_EQ(folder.Attributes, FileAttributeBits::Directory);
    EXPECT_EQ(folder.ValidFields & 0x0F, 0);
    const auto asked = TakeJournal().Requests("/2/files/get_metadata");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].at("json").at("path").as_string(), "/Docs") << "separators at the end are dropped";
}

struct AnswerCase {
    const char* name;
    std::function<int(IBackupDataWrite&)> operation;
    int expected;
    std::wstring line;  // the error line, or none
};

// The error paths an operation tolerates give their result without a
// line; any other failure is an error line in the service's words.
TEST_F(DropboxTest, ErrorPathsDecideTheResult) {
    Emulator().putFile("/file.txt", std::string("x"));
    Emulator().makeFolder("/folder");
    const AnswerCase cases[] = {
        {"attributes of a missing path", [](IBackupDataWrite& s) { CFileAttributes a; return s.GetElementAttributes(L"none", a); },
         Result::NotFound, L""},
        {"attributes of a malformed path",
         [](IBackupDataWrite& s) { CFileAttributes a; return s.GetElementAttributes(L"a\\\\b", a); }, Result::Failure,
         L"Dropbox: obtaining file metadata failed, error code: path/malformed_path"},
        {"listing a missing folder", [](IBackupDataWrite& s) { std::list<CFileInfo> e; return s.GetListing(L"none", e); },
         Result::NotFound, L""},
        {"listing a file", [](IBackupDataWrite& s) { std::list<CFileInfo> e; return s.GetListing(L"file.txt", e); },
         Result::Failure, L"Dropbox: obtaining directory listing failed, error code: path/not_folder"},
        {"creating a folder that exists", [](IBackupDataWrite& s) { return s.CreateFolder(L"folder"); },
         Result::Success, L""},
        {"creating a folder where a file is", [](IBackupDataWrite& s) { return s.CreateFolder(L"file.txt"); },
         Result::Failure, L"Dropbox: directory creating failed, error code: path/conflict/file"},
        {"creating a folder below a file", [](IBackupDataWrite& s) { return s.CreateFolder(L"file.txt\\sub"); },
         Result::Failure, L"Dropbox: directory creating failed, error code: path/conflict/file_ancestor"},
        {"deleting a missing path", [](IBackupDataWrite& s) { return s.DeleteFile(L"none"); }, Result::Success, L""},
        {"deleting a missing folder", [](IBackupDataWrite& s) { return s.DeleteFolder(L"none\\deeper"); },
         Result::Success, L""},
        {"opening a missing file", [](IBackupDataWrite& s) {
             unsigned int handle = 0;
             const int opened = s.OpenFile(L"none", FileAccessMode::Read, handle);
             s.CloseFile(handle);
             return opened;
         },
         Result::Failure, L"Dropbox: downloading file failed, error code: path/not_found"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        EXPECT_EQ(c.operation(Storage()), c.expected) << log_.All();
        if (c.line.empty()) {
            EXPECT_TRUE(log_.Lines().empty()) << log_.All();
        } else {
            EXPECT_EQ(Lines(LogEvent::Error), std::vector<std::wstring>{c.line}) << log_.All();
        }
    }
}

// The user message of an error, as a text or as {"locale", "text"}, is
// logged by its text.
TEST_F(DropboxTest, UserMessageOfEitherShapeIsLoggedByItsText) {
    for (const char* style : {"object", "string"}) {
        SCOPED_TRACE(style);
        log_.Clear();
        Emulator().setSetting("user_message", value::string(style));
        CFileAttributes attributes;
        EXPECT_EQ(Storage().GetElementAttributes(L"a\\\\b", attributes), Result::Failure);
        EXPECT_EQ(Lines(LogEvent::Error),
                  std::vector<std::wstring>{L"Dropbox: obtaining file metadata failed, error code: "
                                            L"path/malformed_path, description: There is a problem with this path."})
            << log_.All();
    }
}

// A lasting server error is retried eight times and then reported by its
// status.
TEST_F(DropboxTest, LastingServerErrorIsReportedByItsStatus) {
    Emulator().queueFault(Fault("/2/files/delete_v2", "status", 500, -1));
    EXPECT_EQ(Storage().DeleteFile(L"gone"), Result::Failure);
    EXPECT_EQ(TakeJournal().Requests("/2/files/delete_v2").size(), 8u);
    EXPECT_EQ(Lines(LogEvent::Error), std::vector<std::wstring>{L"Dropbox: deleting failed, status code 500"})
        << log_.All();
    EXPECT_EQ(Lines(LogEvent::Notice).size(), 7u) << log_.All();
}

TEST_F(DropboxTest, SettingAttributesSendsNothing) {
    Storage();
    Emulator().clearJournal();
    CFileAttributes times;
    times.ModificationTime = 86400;
    times.ValidFields = ValidField::ModificationTime;
    EXPECT_EQ(Storage().SetElementAttributes(L"any", times), Result::Success);
    EXPECT_TRUE(TakeJournal().entries.as_array().size() == 0);
}

TEST_F(DropboxTest, FolderCreationMakesTheMissingParents) {
    ASSERT_EQ(Storage().CreateFolder(L"a\\b\\c"), Result::Success) << log_.All();
    const auto made = TakeJournal().Requests("/2/files/create_folder_v2");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].at("json").serialize(), "{\"autorename\":false,\"path\":\"/a/b/c\"}");
    EXPECT_TRUE(Emulator().exists("/a/b/c"));
}

}  // namespace
