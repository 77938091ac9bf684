#include "YandexFixture.h"

#include <future>
#include <memory>
#include <thread>

#include "OxelLib/Strings.h"

namespace yadisktest {

testsupport::EmulatorProcess& Emulator() { return testsupport::StartedEmulator("yadisk"); }

void YandexDisk::SetUp() {
    ConnectorTest::SetUp();
    link_.Set(L"WSTempPath", OxelLib::strings::UTF8toWstr(staging_.path()));
}

testsupport::Deliverable YandexDisk::Under() const {
    return {"yadisk_connector", YADISK_CLIENT_ID, YADISK_CLIENT_SECRET};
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
