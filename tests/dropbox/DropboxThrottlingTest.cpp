// The service's throttling answers, on every kind of call: the wait it
// names (Retry-After, or "retry_after" in the body, fractions too), within
// the bound of the core, each a notice; only a throttle that outlasts the
// bound fails the operation.
#include "DropboxFixture.h"

using namespace dropboxtest;

namespace {

using web::json::value;

value Throttle(const std::string& target, const std::string& reason, double retryAfter, bool header, bool inBody,
               int count = 1) {
    value doc = value::object();
    doc["target"] = value::string(target);
    doc["reason"] = value::string(reason);
    doc["retry_after"] = value::number(retryAfter);
    doc["header"] = value::boolean(header);
    doc["in_body"] = value::boolean(inBody);
    doc["count"] = value::number(count);
    return doc;
}

void Queue(const value& throttle) { Emulator().control(web::http::methods::POST, "throttle", throttle); }

struct WaitCase {
    const char* name;
    bool header;
    bool inBody;
};

TEST_F(DropboxTest, ThrottledCallsWaitWhatTheServiceNames) {
    Emulator().putFile("/t/f.bin", harness::PatternBytes(1000, 1));
    for (const WaitCase& c : {WaitCase{"Retry-After", true, false}, WaitCase{"retry_after in the body", false, true}}) {
        SCOPED_TRACE(c.name);
        Emulator().clearJournal();
        log_.Clear();
        Queue(Throttle("api", "too_many_requests", 1.5, c.header, c.inBody));
        // A download's body goes to the host's buffer, never to a rule: its
        // wait is read from the header the service sends with every 429.
        Queue(Throttle("download", "too_many_requests", 2.5, true, c.inBody));
        Queue(Throttle("session", "too_many_write_operations", 0.5, c.header, c.inBody));

        std::list<CFileInfo> entries;
        EXPECT_EQ(Storage().GetListing(L"t", entries), Result::Success) << log_.All();
        std::string bytes;
        EXPECT_EQ(Download(L"t\\f.bin", bytes), Result::EndOfData) << log_.All();
        EXPECT_EQ(Upload(L"t\\g.bin", "new"), Result::Success) << log_.All();

        const Journal journal = TakeJournal();
        for (const auto& call : {std::make_pair("/2/files/list_folder", 1.5), std::make_pair("/2/files/download", 2.5),
                                 std::make_pair(kStart, 0.5)}) {
            const auto requests = journal.Requests(call.first);
            ASSERT_EQ(requests.size(), 2u) << call.first;
            EXPECT_EQ(Status(requests[0]), 429);
            EXPECT_GE(requests[1].at("time").as_double() - requests[0].at("time").as_double(),
                      call.second * kPauseScale);
        }
        for (const wchar_t* wait : {L"1.5", L"2.5", L"0.5"}) {
            EXPECT_TRUE(log_.Contains(std::wstring(L"Dropbox: Status code 429: the service asks to slow down. ") +
                                      L"Trying again in " + wait + L" s..."))
                << log_.All();
        }
        EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
    }
}

// Too many write operations on the finish, as the 429 of a RateLimitError
// or as the finish's own 409 error: the finish goes again after the wait.
TEST_F(DropboxTest, TooManyWriteOperationsOnTheFinishIsWaitedOut) {
    value conflict = Throttle("upload", "too_many_write_operations", 0, false, false);
    conflict["form"] = value::number(409);
    for (const value& throttle : {Throttle("upload", "too_many_write_operations", 0.25, true, true), conflict}) {
        SCOPED_TRACE(throttle.serialize());
        Emulator().clearJournal();
        log_.Clear();
        Queue(throttle);
        const std::string bytes = harness::PatternBytes(3000, 2);
        ASSERT_EQ(Upload(L"busy.bin", bytes), Result::Success) << log_.All();
        const auto finishes = TakeJournal().Requests(kFinish);
        ASSERT_EQ(finishes.size(), 2u);
        EXPECT_EQ(Status(finishes[0]), throttle.has_field("form") ? 409 : 429);
        EXPECT_EQ(Argument(finishes[1]).at("cursor").at("offset").as_integer(), 0);
        EXPECT_EQ(finishes[1].at("body_size").as_integer(), 3000);
        EXPECT_TRUE(Emulator().fileBytes("/busy.bin") == testsupport::Bytes(bytes.begin(), bytes.end()));
        EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
        EXPECT_FALSE(Lines(LogEvent::Notice).empty());
    }
}

struct OutlastCase {
    const char* name;
    double retryAfter;
    int answers;
    std::size_t requests;
};

// Ten waits, or 900 s of waiting, per request: past that the operation
// fails with the service's words.
TEST_F(DropboxTest, ThrottleThatOutlastsTheBoundFails) {
    for (const OutlastCase& c : {OutlastCase{"a wait longer than the bound", 1000, 1, 1},
                                 OutlastCase{"more waits than the bound", 0.01, -1, 11}}) {
        SCOPED_TRACE(c.name);
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        Queue(Throttle("api", "too_many_requests", c.retryAfter, true, true, c.answers));
        CFileAttributes attributes;
        EXPECT_EQ(Storage().GetElementAttributes(L"x", attributes), Result::Failure);
        EXPECT_EQ(TakeJournal().Requests("/2/files/get_metadata").size(), c.requests);
        EXPECT_EQ(Lines(LogEvent::Error),
                  std::vector<std::wstring>{
                      L"Dropbox: obtaining file metadata failed, status code 429, description: too_many_requests"})
            << log_.All();

        Emulator().clearFaults();
        Queue(Throttle("upload", "too_many_write_operations", c.retryAfter, true, true, c.answers));
        EXPECT_EQ(Upload(L"never.bin", "bytes"), Result::Failure);
        EXPECT_EQ(TakeJournal().Requests(kFinish).size(), c.requests);
        EXPECT_FALSE(Emulator().exists("/never.bin"));
    }
}

}  // namespace
