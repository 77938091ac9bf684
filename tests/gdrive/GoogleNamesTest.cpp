// Drive lets one folder hold several items of one name and one folder have
// several parents; a path names one item only. What a path cannot lead to
// is never made by the plug-in, and never restored as something else.
#include "GoogleFixture.h"

#include <filesystem>
#include <fstream>

#include "HostProcess.h"
#include "OxelLib/Strings.h"

using namespace gdrivetest;

namespace {

namespace fs = std::filesystem;

web::json::value Item(const std::string& parent, const std::string& name, const std::string& content) {
    web::json::value item = web::json::value::object();
    item["parent"] = web::json::value::string(parent);
    item["name"] = web::json::value::string(name);
    item["content_b64"] = web::json::value::string(utility::conversions::to_base64(
        std::vector<unsigned char>(content.begin(), content.end())));
    return item;
}

// A folder where a file holds the name would make a second item the file
// could no longer be told from.
TEST_F(GoogleDrive, FolderIsNotMadeWhereAFileHoldsTheName) {
    Emulator().putFile("/backup/file.bin", "data");
    EXPECT_EQ(Storage().CreateFolder(L"backup/file.bin/inside"), Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Google Drive: creating folder failed: 'backup/file.bin' is a file")) << log_.All();
    EXPECT_EQ(Items("/backup/file.bin").size(), 1u) << "no folder beside the file";
    CFileAttributes attributes;
    ASSERT_EQ(Storage().GetElementAttributes(L"backup/file.bin", attributes), Result::Success);
    EXPECT_FALSE(attributes.IsDirectory()) << "the name still reads as the file";
}

// get -r of a tree with what a path cannot lead to: a name with a
// separator beside the real path it spells, two files of one name, and a
// folder that is its own child. Each is named and counted; what is
// restored is each item's own bytes.
TEST_F(GoogleDrive, RestoreNamesWhatNoPathLeadsTo) {
    Emulator().putFile("/tree/x/y", "the real x/y");
    Emulator().putFile("/tree/dup.txt", "first");
    Emulator().makeFolder("/tree/loop");
    Emulator().putFile("/tree/loop/inner.txt", "inner");
    for (const auto& item : {Item("/tree", "x\\y", "spelled x\\y"), Item("/tree", "dup.txt", "second")}) {
        Emulator().control(web::http::methods::POST, "items", item);
    }
    web::json::value parent = web::json::value::object();
    parent["path"] = web::json::value::string("/tree/loop");
    parent["parent"] = web::json::value::string("/tree/loop");
    Emulator().control(web::http::methods::POST, "items/parents", parent);

    const fs::path folder = fs::temp_directory_path() / ("gdrive-names-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string link = (folder / "link.conf").string();
    std::ofstream(link) << "Password=" << OxelLib::strings::WstrToUTF8(link_.Get(L"Password")) << "\n";
    const fs::path restored = folder / "restored";
    const auto run = harness::RunHost({"--link", link, "--json", "get", "-r", "gdrive", "tree", restored.string()},
                                      {{"CONNECTOR_ORIGIN_GDRIVE", Emulator().origin()}});

    EXPECT_NE(run.exitStatus, 0) << run.err;
    EXPECT_EQ(harness::ReadLocalFile((restored / "x" / "y").string()), "the real x/y");
    EXPECT_EQ(harness::ReadLocalFile((restored / "dup.txt").string()), "first");
    EXPECT_EQ(harness::ReadLocalFile((restored / "loop" / "inner.txt").string()), "inner");
    EXPECT_FALSE(fs::exists(restored / "loop" / "loop" / "loop")) << "the loop was walked";
    EXPECT_NE(run.err.find("'x\\y' of 'tree': its name holds a path separator"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("'dup.txt' of 'tree': an entry of the same name came before it"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("'tree/loop/loop' is a folder above it again"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\"failed\": 3"), std::string::npos) << run.out;
    fs::remove_all(folder);
}

}  // namespace
