#pragma once
// The Dropbox plug-in as the host loads it, against the emulator. The
// plug-in reads its test seams when it is loaded, so main() sets them
// before the first test loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PluginHarness.h"
#include "emulator_process.h"

namespace dropboxtest {

constexpr std::size_t kChunk = 5u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// The emulator the plug-in was pointed at when it was loaded.
testsupport::EmulatorProcess& Emulator();

// A throwaway CA, an emulator serving HTTPS with a certificate of it (and
// able to show one of an unrelated CA), and the plug-in pointed at it.
void StartEmulatorAndSetSeams();
// Before main() returns: the SDK's own statics are gone at exit.
void StopEmulator();

// Path prefixes of the calls in the journal.
constexpr const char* kStart = "/2/files/upload_session/start";
constexpr const char* kAppend = "/2/files/upload_session/append_v2";
constexpr const char* kFinish = "/2/files/upload_session/finish";
constexpr const char* kToken = "/oauth2/token";

struct Journal {
    web::json::value entries;
    // Entries of method POST whose path starts with `prefix`.
    std::vector<web::json::value> Requests(const std::string& prefix) const;
};

// The Dropbox-API-Arg of a journal entry, parsed; null without one.
web::json::value Argument(const web::json::value& entry);
std::string Header(const web::json::value& entry, const std::string& name);
int Status(const web::json::value& entry);

// A fault rule of the emulator: `action` on the requests whose path matches
// `pathRegex`, `count` times (-1: always) after `skip` good ones.
web::json::value Fault(const std::string& pathRegex, const std::string& action, int status = 0, int count = 1,
                       int skip = 0);
// {"error_summary": ..., "error": ...} of an incorrect_offset naming `offset`.
web::json::value IncorrectOffset(std::uint64_t offset);

class DropboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    harness::StoragePtr MakeStorage();
    IBackupDataWrite& Storage();

    // Open for writing, write everything in `writeSize` pieces, close: the
    // first code that is not 0, or the close result.
    int Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize = 1u << 20);
    // Open for reading and read to the end: the last result code.
    int Download(const std::wstring& path, std::string& bytes);

    Journal TakeJournal();
    // Log lines of a severity.
    std::vector<std::wstring> Lines(LogEvent::ID severity) const;

    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

}  // namespace dropboxtest
