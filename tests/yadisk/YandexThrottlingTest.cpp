// The service's documented 429 "TooManyRequestsError": the plug-in waits
// what the service asks, then sends again, within a bound.
#include "YandexFixture.h"

using namespace yadisktest;

namespace {

std::size_t CountLines(const harness::RecordingLog& log, LogEvent::ID severity, const std::wstring& text) {
    std::size_t count = 0;
    for (const auto& line : log.Lines()) count += line.severity == severity && line.text == text;
    return count;
}

web::json::value TooManyRequests(const std::string& pathRegex, const std::string& retryAfter, int count,
                                 const std::string& method = "GET") {
    web::json::value rule = Fault(method, pathRegex, "status", 429, count);
    rule["headers"] = web::json::value::object();
    rule["headers"]["Retry-After"] = web::json::value::string(retryAfter);
    return rule;
}

// The notice of a throttling answer asking for an hour's wait.
const wchar_t* const kHourIsPastTheBound =
    L"Yandex Disk: Status code 429: the service asks for a wait of 3600 s, more than is left of the 900 s that one "
    L"request may wait; giving up.";

TEST_F(YandexDisk, ThrottledRequestsWaitWhatTheServiceAsks) {
    struct Case {
        const char* name;
        web::json::value rule;
        double seconds;
        std::wstring shown;
    };
    web::json::value dated = Fault("GET", kResources, "status", 429, 2);
    dated["retry_after_date"] = web::json::value::number(3);
    for (const Case& c : {Case{"seconds", TooManyRequests(kResources, "2", 2), 2, L"2"},
                          Case{"fraction of a second", TooManyRequests(kResources, "0.5", 2), 0.5, L"0.5"},
                          Case{"HTTP date", dated, 3, L"3"}}) {
        SCOPED_TRACE(c.name);
        Storage();
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        Emulator().queueFault(c.rule);
        CFileAttributes attributes;

        EXPECT_EQ(Storage().GetElementAttributes(L"", attributes), Result::Success) << log_.All();

        const auto gets = TakeJournal().Requests("GET", "/v1/disk/resources");
        ASSERT_EQ(gets.size(), 3u);
        for (double gap : Gaps(gets)) EXPECT_GE(gap, c.seconds * kPauseScale);
        EXPECT_EQ(CountLines(log_, LogEvent::Notice,
                             L"Yandex Disk: Status code 429: the service asks to slow down. Trying again in " +
                                 c.shown + L" s..."),
                  2u)
            << log_.All();
    }
}

// A wait longer than one request may be held up is not started: the
// operation fails at once with the service's answer.
TEST_F(YandexDisk, ThrottlingBeyondTheBoundFails) {
    Emulator().queueFault(TooManyRequests(kResources, "3600", -1));
    CFileAttributes attributes;

    EXPECT_EQ(Storage().GetElementAttributes(L"", attributes), Result::Failure);

    EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources").size(), 1u);
    EXPECT_EQ(CountLines(log_, LogEvent::Notice, kHourIsPastTheBound), 1u) << log_.All();
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining file metadata failed, status code 429, description: "))
        << log_.All();
}

// The chunks of an upload: throttling is waited out as the service asks
// and the chunk goes again; the operation status is not asked, and the
// waits use up none of the chunk's sends.
TEST_F(YandexDisk, ThrottledChunkIsWaitedOutAndSentAgain) {
    struct Case {
        int status;
        const char* retryAfter;
        double seconds;
    };
    const std::string content = harness::PatternBytes(kChunk + 1, 5);
    for (const Case& c : {Case{429, "1", 1}, Case{503, "2", 2}}) {
        SCOPED_TRACE(c.status);
        Storage();
        Emulator().makeFolder("/backup");
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        web::json::value rule = TooManyRequests(kUploadTarget, c.retryAfter, 2, "PUT");
        rule["status"] = web::json::value::number(c.status);
        Emulator().queueFault(rule);

        EXPECT_EQ(Upload(L"backup\\t.bin", content), Result::Success) << log_.All();

        const Journal journal = TakeJournal();
        const auto puts = journal.Requests("PUT", "/upload-target/");
        std::vector<int> statuses;
        for (const auto& put : puts) statuses.push_back(put.at("status").as_integer());
        EXPECT_EQ(statuses, (std::vector<int>{c.status, c.status, 202, 201})) << log_.All();
        ASSERT_EQ(puts.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(puts[i].at("headers").at("Content-Range").as_string(), "bytes 0-3145727/3145729") << i;
        }
        const auto gaps = Gaps(puts);
        EXPECT_GE(gaps.at(0), c.seconds * kPauseScale);
        EXPECT_GE(gaps.at(1), c.seconds * kPauseScale);
        EXPECT_TRUE(journal.Requests("GET", "/v1/disk/operations/").empty());
        EXPECT_EQ(CountLines(log_, LogEvent::Notice,
                             L"Yandex Disk: Status code " + std::to_wstring(c.status) +
                                 L": the service asks to slow down. Trying again in " +
                                 std::wstring(c.retryAfter, c.retryAfter + 1) + L" s..."),
                  2u)
            << log_.All();
        EXPECT_EQ(Emulator().fileSha256("/backup/t.bin"),
                  testsupport::sha256Hex(testsupport::Bytes(content.begin(), content.end())));
    }
}

// A chunk throttled past the bound is given up at once: the close fails
// with the service's answer, and no file appears.
TEST_F(YandexDisk, ChunkThrottledPastTheBoundFailsTheUpload) {
    Emulator().makeFolder("/backup");
    Emulator().queueFault(TooManyRequests(kUploadTarget, "3600", -1, "PUT"));

    EXPECT_EQ(Upload(L"backup\\t.bin", "abc"), Result::Failure);

    EXPECT_EQ(TakeJournal().Requests("PUT", "/upload-target/").size(), 1u);
    EXPECT_EQ(CountLines(log_, LogEvent::Notice, kHourIsPastTheBound), 1u) << log_.All();
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: chunked file uploading failed, status code 429")) << log_.All();
    EXPECT_FALSE(Emulator().exists("/backup/t.bin"));
    EXPECT_TRUE(StagingFiles().empty());
}

// The download itself: the throttled answer's body never reaches the
// host, the file arrives whole.
TEST_F(YandexDisk, ThrottledDownloadArrivesWhole) {
    const std::string content = harness::PatternBytes(300000, 7);
    Emulator().putFile("/t.bin", content);
    Emulator().queueFault(TooManyRequests(kDownloadTarget, "1", 1));
    std::string back;

    EXPECT_EQ(Download(L"t.bin", back), Result::EndOfData) << log_.All();

    EXPECT_TRUE(back == content);
    const Journal journal = TakeJournal();
    const auto downloads = journal.Requests("GET", "/download-target/");
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].at("status").as_integer(), 429);
    // The link's answer after the wait sends the client on to the storage
    // host, which gives the bytes once.
    EXPECT_EQ(downloads[1].at("status").as_integer(), 302);
    const auto stored = journal.Requests("GET", "/storage/");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("status").as_integer(), 200);
}

}  // namespace
