#include "YandexFixture.h"

#include <stdlib.h>

#include <future>
#include <memory>
#include <thread>

#include "OxelLib/Strings.h"

namespace yadisktest {
namespace {

std::unique_ptr<testsupport::ThrowawayCa> g_ca;
std::unique_ptr<testsupport::EmulatorProcess> g_emulator;

const char* const kRefreshToken = "rt-initial";

}  // namespace

testsupport::EmulatorProcess& Emulator() { return *g_emulator; }

void StartEmulatorAndSetSeams() {
    g_ca = std::make_unique<testsupport::ThrowawayCa>();
    g_emulator = std::make_unique<testsupport::EmulatorProcess>(EMULATOR_SOURCE_DIR, "yadisk", g_ca.get());
    ::setenv("CONNECTOR_ORIGIN_YADISK", g_emulator->origin().c_str(), 1);
    g_ca->trustInPlugins();
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(kPauseScale).c_str(), 1);
}

void StopEmulator() {
    g_emulator.reset();
    g_ca.reset();
}

std::vector<web::json::value> Journal::Requests(const std::string& method, const std::string& prefix) const {
    std::vector<web::json::value> found;
    for (const auto& entry : entries.as_array()) {
        if (entry.at("method").as_string() == method && entry.at("path").as_string().rfind(prefix, 0) == 0) {
            found.push_back(entry);
        }
    }
    return found;
}

void YandexDisk::SetUp() {
    Emulator().reset();
    Emulator().seedOAuth(YADISK_CLIENT_ID, YADISK_CLIENT_SECRET, kRefreshToken);
    link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
    link_.Set(L"WSTempPath", OxelLib::strings::UTF8toWstr(staging_.path()));
}

void YandexDisk::TearDown() { storage_.reset(); }

harness::StoragePtr YandexDisk::MakeStorage() { return harness::MakeStorage("yadisk_connector", &log_, &link_); }

IBackupDataWrite& YandexDisk::Storage() {
    if (!storage_) {
        storage_ = MakeStorage();
        // What the construction sent is not what a test looks at.
        Emulator().clearJournal();
    }
    return *storage_;
}

int YandexDisk::Upload(const std::wstring& path, const std::string& bytes) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Write, handle);
    if (opened != Result::Success) return opened;
    const int written = harness::WriteAll(Storage(), handle, bytes, 1 << 20);
    const int closed = Storage().CloseFile(handle);
    return written != Result::Success ? written : closed;
}

int YandexDisk::Download(const std::wstring& path, std::string& bytes, unsigned int chunk) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Read, handle);
    if (opened != Result::Success) {
        Storage().CloseFile(handle);
        return opened;
    }
    const int read = harness::ReadAll(Storage(), handle, bytes, chunk);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    return read;
}

std::optional<int> YandexDisk::ReadOnceWithin(unsigned int handle, std::chrono::seconds limit) {
    IBackupDataWrite* storage = &Storage();
    return Within(limit, [storage, handle] {
        unsigned char byte = 0;
        unsigned int size = 1;
        return storage->ReadFile(&byte, size, handle);
    });
}

Journal YandexDisk::TakeJournal() { return Journal{Emulator().journal()}; }

std::vector<std::string> YandexDisk::StagingFiles() const { return harness::FolderEntries(staging_.path()); }

std::vector<double> YandexDisk::Gaps(const std::vector<web::json::value>& entries) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        gaps.push_back(entries[i].at("time").as_double() - entries[i - 1].at("time").as_double());
    }
    return gaps;
}

}  // namespace yadisktest

namespace yadisktest {

std::optional<int> Within(std::chrono::seconds limit, std::function<int()> call) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([done, call = std::move(call)] { done->set_value(call()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
}

int StoragePort() { return Emulator().control(web::http::methods::GET, "listeners").at("storage").as_integer(); }

std::string StorageOrigin() { return "https://127.0.0.1:" + std::to_string(StoragePort()); }

}  // namespace yadisktest
