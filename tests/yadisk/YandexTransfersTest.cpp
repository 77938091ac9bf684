// Whole files through the storage interface: the ranges of a chunked
// upload, a missing file, and a download read slowly.
#include "YandexFixture.h"

#include <algorithm>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <thread>

using namespace yadisktest;

namespace {

struct RoundTrip {
    const char* name;
    std::size_t size;
    std::vector<std::string> ranges;  // Content-Range of each chunk sent
};

std::ostream& operator<<(std::ostream& out, const RoundTrip& c) { return out << c.name; }

class YandexRoundTrip : public YandexDisk, public ::testing::WithParamInterface<RoundTrip> {};

// The bytes themselves are checked by the behaviour suite (tests/conformance).
TEST_P(YandexRoundTrip, ChunksCarryTheirContentRanges) {
    const RoundTrip& c = GetParam();
    Emulator().makeFolder("/backup");
    Storage();

    ASSERT_EQ(Upload(L"\\backup\\file.bin", harness::PatternBytes(c.size, 7)), Result::Success) << log_.All();

    std::vector<std::string> ranges;
    for (const auto& put : TakeJournal().Requests("PUT", "/upload-target/")) {
        const auto& headers = put.at("headers");
        ranges.push_back(headers.has_field("Content-Range") ? headers.at("Content-Range").as_string() : "none");
    }
    EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, YandexRoundTrip,
    ::testing::Values(RoundTrip{"Empty", 0, {"none"}}, RoundTrip{"OneByte", 1, {"bytes 0-0/1"}},
                      RoundTrip{"ExactlyOneChunk", kChunk, {"bytes 0-3145727/3145728"}},
                      RoundTrip{"OneChunkAndOneByte", kChunk + 1,
                                {"bytes 0-3145727/3145729", "bytes 3145728-3145728/3145729"}},
                      RoundTrip{"TwentyMebibytes",
                                20u << 20,
                                {"bytes 0-3145727/20971520", "bytes 3145728-6291455/20971520",
                                 "bytes 6291456-9437183/20971520", "bytes 9437184-12582911/20971520",
                                 "bytes 12582912-15728639/20971520", "bytes 15728640-18874367/20971520",
                                 "bytes 18874368-20971519/20971520"}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// One storage object keeps one connection per host across operations and
// chunks: the API's (links, attributes, listing), the upload link's (the
// chunks have connections of their own), and the storage host's that the
// download links redirect to.
TEST_F(YandexDisk, OperationsAndChunksShareOneConnectionPerHost) {
    Emulator().makeFolder("/backup");
    Storage();
    const std::string twoChunks = harness::PatternBytes(kChunk + 1, 3);
    for (const wchar_t* name : {L"\\backup\\a.bin", L"\\backup\\b.bin"}) {
        ASSERT_EQ(Upload(name, twoChunks), Result::Success) << log_.All();
        std::string back;
        ASSERT_EQ(Download(name, back), Result::EndOfData) << log_.All();
        EXPECT_TRUE(back == twoChunks);
    }
    std::list<CFileInfo> entries;
    ASSERT_EQ(Storage().GetListing(L"\\backup", entries), Result::Success);

    // The emulator serves upload links on the API's port.
    std::map<std::string, std::set<int>> connectionsByKind;
    std::map<int, std::size_t> requestsByConnection;
    const Journal journal = TakeJournal();
    for (const auto& entry : journal.entries.as_array()) {
        const int connection = entry.at("connection").as_integer();
        const bool chunk = entry.at("path").as_string().rfind("/upload-target/", 0) == 0;
        const std::string kind = std::to_string(entry.at("port").as_integer()) + (chunk ? " chunks" : "");
        connectionsByKind[kind].insert(connection);
        ++requestsByConnection[connection];
    }
    std::size_t busiest = 0;
    for (const auto& connection : requestsByConnection) busiest = std::max(busiest, connection.second);
    EXPECT_GE(journal.entries.size(), 12u);
    ASSERT_EQ(connectionsByKind.size(), 3u) << "the API, its chunks, and the storage host";
    // The SDK gives a connection back just after an answer is complete; a
    // request that follows at once may find it still taken and open one more.
    for (const auto& kind : connectionsByKind) EXPECT_LE(kind.second.size(), 2u) << kind.first;
    EXPECT_GE(busiest, 5u) << "one connection serves many requests";
}

// The handle stays registered, and reading it fails at once instead of
// waiting for bytes that will never come.
TEST_F(YandexDisk, OpeningAMissingFileFailsAndKeepsTheHandle) {
    unsigned int handle = 0;
    EXPECT_EQ(Storage().OpenFile(L"\\nothing.bin", FileAccessMode::Read, handle), Result::Failure);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining download url failed, status code 404")) << log_.All();
    EXPECT_EQ(ReadOnceWithin(handle, std::chrono::seconds(30)), Result::Failure) << "the read hangs";
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);
}

// Whole-file buffering would grow by the file's 96 MiB; a bounded buffer
// by a few MiB. Sanitizers add shadow memory for what the plug-in touches.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kGrowthLimitKiB = 64L * 1024;
#else
constexpr long kGrowthLimitKiB = 32L * 1024;
#endif

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A host that stops reading must hold the body copy back rather than let
// the plug-in buffer the rest of the file. The link redirects, so the body
// comes from the storage host's answer.
TEST_F(YandexDisk, DownloadReadSlowlyStaysWithinABoundedBuffer) {
    const std::size_t size = 96u << 20;
    Emulator().putGeneratedFile("/big.bin", size, "slow");
    Storage();
    const long before = ResidentKiB();
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"big.bin", FileAccessMode::Read, handle), Result::Success) << log_.All();
    std::vector<unsigned char> buffer(1u << 20);
    unsigned int got = 1;
    ASSERT_EQ(Storage().ReadFile(buffer.data(), got, handle), Result::Success);
    // Give the network time to run ahead of a host that reads nothing.
    long peak = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        peak = std::max(peak, ResidentKiB() - before);
    }
    EXPECT_LT(peak, kGrowthLimitKiB) << "resident memory grew by " << peak << " KiB";

    std::string rest;
    EXPECT_EQ(harness::ReadAll(Storage(), handle, rest, 1u << 20), Result::EndOfData);
    EXPECT_EQ(rest.size() + 1, size);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_EQ(TakeJournal().Requests("GET", "/storage/").size(), 1u);
}

}  // namespace
