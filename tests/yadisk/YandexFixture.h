#pragma once
// The Yandex Disk plug-in as the host loads it, against the emulator. The
// plug-in reads its test seams when it is loaded, so main() sets them
// before the first test loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PluginHarness.h"
#include "emulator_process.h"

namespace yadisktest {

constexpr std::size_t kChunk = 3u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// The emulator the plug-in was pointed at when it was loaded.
testsupport::EmulatorProcess& Emulator();

// Starts a throwaway CA and an emulator serving HTTPS with a certificate of
// it, and points the plug-in at the emulator, trusting that CA.
void StartEmulatorAndSetSeams();
// Before main() returns: the SDK's own statics are gone at exit.
void StopEmulator();

struct Journal {
    web::json::value entries;
    // Entries whose method matches and whose path starts with `prefix`.
    std::vector<web::json::value> Requests(const std::string& method, const std::string& prefix) const;
};

class YandexDisk : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    harness::StoragePtr MakeStorage();
    IBackupDataWrite& Storage();

    // Open for writing, write everything, close: the close result (or the
    // first failing code).
    int Upload(const std::wstring& path, const std::string& bytes);
    // Open for reading and read to the end: the last result code.
    int Download(const std::wstring& path, std::string& bytes, unsigned int chunk = 65536);

    // Reads an open handle once, on a thread of its own, waiting at most
    // `limit`: nothing when the read never returns.
    std::optional<int> ReadOnceWithin(unsigned int handle, std::chrono::seconds limit);

    Journal TakeJournal();
    std::vector<std::string> StagingFiles() const;
    // Seconds between consecutive entries.
    static std::vector<double> Gaps(const std::vector<web::json::value>& entries);

    testsupport::TempDir staging_{"yadisk-staging-"};
    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

}  // namespace yadisktest

namespace yadisktest {

// Runs `call` on a thread of its own and waits at most `limit` for its
// result: a call that never returns fails the test instead of hanging the
// run (its thread is left behind).
std::optional<int> Within(std::chrono::seconds limit, std::function<int()> call);

// Origin of the emulator's second listener, the storage host that download
// links redirect to ("https://127.0.0.1:PORT").
std::string StorageOrigin();
int StoragePort();

using testsupport::Fault;

constexpr const char* kResources = "^/v1/disk/resources/?$";
constexpr const char* kUploadTarget = "^/upload-target/";
constexpr const char* kDownloadTarget = "^/download-target/";
constexpr const char* kStorageTarget = "^/storage/";

}  // namespace yadisktest
