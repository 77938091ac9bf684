#pragma once
// The Google Drive plug-in as the host loads it, against the emulator. The
// plug-in reads its test seams when it is loaded, so main() sets them
// before the first test loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginHarness.h"
#include "emulator_process.h"

namespace gdrivetest {

constexpr std::size_t kChunk = 3u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

constexpr const char* kFiles = "/drive/v3/files";
constexpr const char* kUploads = "/upload/drive/v3/files";

testsupport::EmulatorProcess& Emulator();
void StartEmulatorAndSetSeams();
void StopEmulator();

struct Journal {
    web::json::value entries;
    // Entries whose method matches (any when empty) and whose path starts
    // with `prefix`.
    std::vector<web::json::value> Requests(const std::string& method, const std::string& prefix) const;
    // "Content-Range" of every PUT to an upload session ("none" without).
    std::vector<std::string> SessionRanges() const;
};

// A fault rule of the emulator: `action` on requests of `method` whose
// path matches `pathRegex`, `count` times (-1: always) after `skip` good ones.
web::json::value Fault(const std::string& method, const std::string& pathRegex, const std::string& action,
                       int status = 0, int count = 1, int skip = 0);
// The documented body of a rate limit: 403 with this reason, or 429.
web::json::value RateLimitBody(int status, const std::string& reason);

class GoogleDrive : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    harness::StoragePtr MakeStorage();
    // The storage object of this test; what its construction sent is
    // cleared from the journal.
    IBackupDataWrite& Storage();

    // Open for writing, write everything in `writeSize` pieces, close: the
    // first code that is not 0, or the close result.
    int Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize = 1u << 20);
    int Download(const std::wstring& path, std::string& bytes);

    Journal TakeJournal();
    // Every item of one name in one folder, as the service holds them.
    std::vector<web::json::value> Items(const std::string& path);
    std::string Content(const std::string& path);
    bool Logged(LogEvent::ID severity, const std::wstring& text) const;

    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

}  // namespace gdrivetest
