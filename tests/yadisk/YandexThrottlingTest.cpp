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
    EXPECT_EQ(CountLines(log_, LogEvent::Notice,
                         L"Yandex Disk: Status code 429: the service asks for a wait of 3600 s, more than is left of "
                         L"the 900 s that one request may wait; giving up."),
              1u)
        << log_.All();
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining file metadata failed, status code 429, description: "))
        << log_.All();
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
