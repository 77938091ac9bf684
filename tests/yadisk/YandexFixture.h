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

#include "connector_fixture.h"

namespace yadisktest {

constexpr std::size_t kChunk = 3u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// The emulator the plug-in was pointed at when it was loaded.
testsupport::EmulatorProcess& Emulator();

using testsupport::Journal;

class YandexDisk : public testsupport::ConnectorTest<> {
protected:
    void SetUp() override;
    testsupport::EmulatorProcess& Emulator() const override { return yadisktest::Emulator(); }
    testsupport::Deliverable Under() const override;

    // Open for reading and read to the end: the last result code; the
    // close must succeed.
    int Download(const std::wstring& path, std::string& bytes, unsigned int chunk = 65536);

    // Reads an open handle once, on a thread of its own, waiting at most
    // `limit`: nothing when the read never returns.
    std::optional<int> ReadOnceWithin(unsigned int handle, std::chrono::seconds limit);

    Journal TakeJournal();
    std::vector<std::string> StagingFiles() const;
    // Seconds between consecutive entries.
    static std::vector<double> Gaps(const std::vector<web::json::value>& entries);

    testsupport::TempDir staging_{"yadisk-staging-"};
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
