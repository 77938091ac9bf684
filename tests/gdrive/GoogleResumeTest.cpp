// What the upload does with each answer of a session: a chunk resumed where
// the service says it stands, refused for good, an expired session, a
// throttled chunk, a session start without its address.
#include <chrono>

#include "GoogleFixture.h"

#include <algorithm>

using namespace gdrivetest;

namespace {

constexpr const char* kSession = "^/upload/drive/v3/files";

class GoogleResume : public GoogleDrive {
protected:
    void SetUp() override {
        GoogleDrive::SetUp();
        Storage();
    }

    const std::string twoChunks_ = harness::PatternBytes(kChunk + 1, 21);
    const std::string first_ = "bytes 0-3145727/*";
    const std::string last_ = "bytes 3145728-3145728/3145729";
};

struct ResumeCase {
    const char* name;
    web::json::value settings;  // of the emulator, or null
    web::json::value fault;     // or null
    std::vector<std::string> ranges;
};

TEST_F(GoogleResume, ChunkGoesOnFromWhereTheServiceStands) {
    web::json::value partial = web::json::value::object();
    partial["partial_chunk_bytes"] = web::json::value::number(1000000);
    partial["partial_chunks"] = web::json::value::number(1);
    const ResumeCase cases[] = {
        {"part of the chunk taken (308 with a shorter Range)", partial, web::json::value::null(),
         {first_, "bytes 1000000-3145727/*", last_}},
        {"answer lost after the service took it all", web::json::value::null(),
         Fault("PUT", kSession, "commit_then_drop"), {first_, "bytes */*", last_}},
        {"answer to the last chunk lost", web::json::value::null(), Fault("PUT", kSession, "commit_then_drop", 0, 1, 1),
         {first_, last_, "bytes */*", "bytes */3145729"}},
        {"a chunk answered 503", web::json::value::null(), Fault("PUT", kSession, "status", 503),
         {first_, "bytes */*", first_, last_}},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator().clearJournal();
        if (!c.settings.is_null()) Emulator().control(web::http::methods::POST, "settings", c.settings);
        if (!c.fault.is_null()) Emulator().queueFault(c.fault);

        EXPECT_EQ(Upload(L"f.bin", twoChunks_), Result::Success) << log_.All();

        const Journal journal = TakeJournal();
        EXPECT_EQ(journal.SessionRanges(), c.ranges);
        // Those without bytes have no body, and say so: the service's
        // question where a session stands goes with "Content-Length: 0".
        const auto empty = std::count_if(c.ranges.begin(), c.ranges.end(),
                                         [](const std::string& range) { return range.rfind("bytes */", 0) == 0; });
        EXPECT_EQ(journal.EmptyRangeLengths(), std::vector<std::string>(empty, "0"));
        EXPECT_EQ(Items("/f.bin").size(), 1u);
        EXPECT_TRUE(Content("/f.bin") == twoChunks_);
    }
    EXPECT_FALSE(Logged(LogEvent::Error, L"")) << log_.All();
}

struct RefusedChunkCase {
    const char* name;
    std::size_t size;  // of the file, written in pieces of 1 MiB
    int written;       // the result of the writes
};

// Four sends, each followed by the question where the session stands; the
// chunk goes in the background, so its failure fails the write that waits
// for it to hand on the next chunk (which reports nothing written), or the
// close when no such write comes. Neither the close nor anything else sends
// the rest as the end of the file.
TEST_F(GoogleResume, ChunkRefusedOnEveryTryFailsTheWriteAndEndsNothing) {
    const RefusedChunkCase cases[] = {
        {"the host's last write hands the chunk on", kChunk + 1, Result::Success},
        {"a later write waits for it", 2 * kChunk + 1, Result::Failure},
    };
    for (const RefusedChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        Emulator().queueFault(Fault("PUT", kSession, "status", 400, -1));
        const std::string bytes = harness::PatternBytes(c.size, 22);
        unsigned int handle = 0;
        ASSERT_EQ(Storage().OpenFile(L"f.bin", FileAccessMode::Write, handle), Result::Success);

        int written = Result::Success;
        unsigned int size = 0;
        for (std::size_t done = 0; written == Result::Success && done < bytes.size(); done += size) {
            size = static_cast<unsigned int>(std::min<std::size_t>(1u << 20, bytes.size() - done));
            written = Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + done), size, handle);
        }
        EXPECT_EQ(written, c.written);
        if (written != Result::Success) {
            EXPECT_EQ(size, 0u) << "a failed write reports nothing written";
        }
        EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);

        std::vector<std::string> expected;
        for (int send = 0; send < 4; ++send) expected.insert(expected.end(), {first_, "bytes */*"});
        EXPECT_EQ(TakeJournal().SessionRanges(), expected);
        EXPECT_TRUE(Logged(LogEvent::Error, L"Google Drive: uploading file failed, status code 400, description: "))
            << log_.All();
        EXPECT_TRUE(Logged(LogEvent::Error, L"'f.bin' is not uploaded: writing it failed")) << log_.All();
        EXPECT_TRUE(Items("/f.bin").empty());
    }
}

struct ExpiryCase {
    const char* name;  // of the test
    int atRequest;
    int sessions;  // that expire so
    int result;
    std::size_t sessionStarts;
    const wchar_t* logged;
};

void PrintTo(const ExpiryCase& c, std::ostream* out) { *out << c.name; }

class GoogleExpiredSession : public GoogleResume, public ::testing::WithParamInterface<ExpiryCase> {};

// The service forgets a session (404): the file goes again while every byte
// is at hand, and fails once bytes it no longer has are gone.
TEST_P(GoogleExpiredSession, StartsAgainOnlyWhileTheBytesAreAtHand) {
    const ExpiryCase& c = GetParam();
    web::json::value expiry = web::json::value::object();
    expiry["at_request"] = web::json::value::number(c.atRequest);
    expiry["count"] = web::json::value::number(c.sessions);
    Emulator().control(web::http::methods::POST, "uploads/expire", expiry);

    EXPECT_EQ(Upload(L"f.bin", twoChunks_), c.result) << log_.All();

    EXPECT_EQ(TakeJournal().Requests("POST", kUploads).size(), c.sessionStarts);
    EXPECT_TRUE(Logged(c.result == Result::Success ? LogEvent::Notice : LogEvent::Error, c.logged)) << log_.All();
    if (c.result == Result::Success) {
        EXPECT_TRUE(Content("/f.bin") == twoChunks_);
    } else {
        EXPECT_TRUE(Items("/f.bin").empty()) << "a file from a broken upload";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Expiries, GoogleExpiredSession,
    ::testing::Values(
        ExpiryCase{"AtTheFirstChunk", 1, 1, Result::Success, 2u,
                   L"Google Drive: the upload session of 'f.bin' expired; the file goes again in a new session"},
        ExpiryCase{"AtTheFirstChunkOfTwoSessions", 1, 2, Result::Failure, 2u,
                   L"Google Drive: uploading file failed: the upload session of 'f.bin' expired 2 times"},
        ExpiryCase{"AtTheLastChunk", 2, 1, Result::Failure, 1u,
                   L"Google Drive: uploading file failed: the upload session of 'f.bin' expired after 3145728 bytes, "
                   L"which are no longer at hand; the file must be sent again"}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return std::string(info.param.name); });

// Rate limits on a chunk are waited out, then the chunk goes again.
TEST_F(GoogleResume, ThrottledChunkIsSentAgainAfterTheWait) {
    web::json::value tooMany = Fault("PUT", kSession, "status", 429);
    tooMany["headers"] = web::json::value::object();
    tooMany["headers"]["Retry-After"] = web::json::value::string("2");
    web::json::value userLimit = Fault("PUT", kSession, "status", 403);
    userLimit["body"] = RateLimitBody(403, "userRateLimitExceeded");
    for (const auto& fault : {tooMany, userLimit}) {
        SCOPED_TRACE(fault.serialize());
        Emulator().clearJournal();
        log_.Clear();
        Emulator().queueFault(fault);

        EXPECT_EQ(Upload(L"f.bin", twoChunks_), Result::Success) << log_.All();

        EXPECT_EQ(TakeJournal().SessionRanges(), (std::vector<std::string>{first_, first_, last_}));
        EXPECT_TRUE(Logged(LogEvent::Notice, L": the service asks to slow down. Trying again in ")) << log_.All();
        EXPECT_TRUE(Content("/f.bin") == twoChunks_);
    }
}

TEST_F(GoogleResume, SessionStartWithoutItsAddressFailsTheUpload) {
    Emulator().queueFault(Fault("POST", kSession, "status", 200));

    EXPECT_EQ(Upload(L"f.bin", "abc"), Result::Failure);

    EXPECT_TRUE(Logged(LogEvent::Error, L"Google Drive: creating file failed: the service answered without the "
                                        L"address of the upload session of 'f.bin'"))
        << log_.All();
    const Journal journal = TakeJournal();
    EXPECT_EQ(journal.Requests("POST", kUploads).size(), 1u);
    EXPECT_TRUE(journal.SessionRanges().empty());
    EXPECT_TRUE(Items("/f.bin").empty());
}

}  // namespace

namespace {

// Replacing kept.bin with a file of one chunk and a little more, and how
// its session ends.
class GoogleDriveSessionEnd : public GoogleDrive {
protected:
    // The first chunk goes (its answer `delayMs` late), the rest waits in
    // the storage object.
    void StartReplacingWithMoreThanAChunk(unsigned int& handle, int delayMs = 0) {
        web::json::value slow = web::json::value::null();
        if (delayMs > 0) {
            slow = Fault("PUT", kSession, "delay", 0, 1);
            slow["delay_ms"] = web::json::value::number(delayMs);
        }
        StartReplacingWithMoreThanAChunk(handle, slow);
    }
    // The same, the first chunk's first send meeting `fault` (none: null).
    void StartReplacingWithMoreThanAChunk(unsigned int& handle, const web::json::value& fault) {
        ASSERT_EQ(Upload(L"kept.bin", "the earlier version"), Result::Success) << log_.All();
        Emulator().clearJournal();
        if (!fault.is_null()) Emulator().queueFault(fault);
        ASSERT_EQ(Storage().OpenFile(L"kept.bin", FileAccessMode::Write, handle), Result::Success) << log_.All();
        unsigned int size = static_cast<unsigned int>(bytes_.size());
        ASSERT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes_.data()), size, handle),
                  Result::Success);
    }

    // Once the storage object is gone: the one chunk went, its session was
    // ended once, and the earlier file stays as it was.
    void ExpectOneChunkAndOneSessionEnd() {
        const Journal journal = TakeJournal();
        const auto sent = journal.Requests("PUT", kUploads);
        ASSERT_EQ(sent.size(), 1u) << "only the first chunk went";
        EXPECT_EQ(sent[0].at("status").as_integer(), 308);
        const auto ended = journal.Requests("DELETE", kUploads);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].at("query").serialize(), sent[0].at("query").serialize());
        EXPECT_TRUE(Content("/kept.bin") == "the earlier version");
    }

    const std::string bytes_ = harness::PatternBytes(kChunk + 10);
};

// An upload the host leaves unclosed (interrupted, or a failed write) is
// discarded with the storage object, and its session is ended with it:
// the service keeps nothing of it, and the earlier file stays as it was.
TEST_F(GoogleDriveSessionEnd, UnclosedUploadEndsItsSession) {
    unsigned int handle = 0;
    StartReplacingWithMoreThanAChunk(handle);
    storage_.reset();
    ExpectOneChunkAndOneSessionEnd();
}

// A stop while the host writes, with the first chunk in flight (handed on
// by the write before the stop): that chunk goes, the one due after the
// stop does not, and the session is ended at once. It is ended once,
// whether the host then closes the file (which the storage object forgets)
// or leaves it open to the destruction.
TEST_F(GoogleDriveSessionEnd, StoppedUploadEndsItsSessionOnce) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closed after the stop" : "left open");
        unsigned int handle = 0;
        StartReplacingWithMoreThanAChunk(handle, 300);
        const auto stopped = std::chrono::steady_clock::now();
        Storage().OnStop();
        unsigned int size = static_cast<unsigned int>(bytes_.size());
        EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes_.data()), size, handle),
                  Result::Failure);
        EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(250))
            << "the write did not wait for the chunk in flight";
        EXPECT_EQ(TakeJournal().Requests("DELETE", kUploads).size(), 1u) << "ended at the stop";
        if (closes) {
            EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);
        }
        storage_.reset();
        ExpectOneChunkAndOneSessionEnd();
    }
}

// A stop that comes while the chunk in flight waits out a rate limit ends
// that wait, and with it the chunk: the session is ended then, as at a stop
// before the chunk (and once), and the line says the upload stopped.
TEST_F(GoogleDriveSessionEnd, StopDuringTheWaitOfAChunkInFlightEndsItsSessionOnce) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closed after the stop" : "left open");
        log_.Clear();
        // Ten minutes, within what one request may wait: only the stop ends it.
        web::json::value tooMany = Fault("PUT", kSession, "status", 429, 1);
        tooMany["headers"] = web::json::value::object();
        tooMany["headers"]["Retry-After"] = web::json::value::string("600");
        unsigned int handle = 0;
        StartReplacingWithMoreThanAChunk(handle, tooMany);
        Storage().OnStop();
        unsigned int size = static_cast<unsigned int>(bytes_.size());
        EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes_.data()), size, handle),
                  Result::Failure);
        EXPECT_EQ(size, 0u);
        if (closes) {
            EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);
        }
        storage_.reset();

        const Journal journal = TakeJournal();
        const auto sent = journal.Requests("PUT", kUploads);
        ASSERT_FALSE(sent.empty());
        const auto ended = journal.Requests("DELETE", kUploads);
        ASSERT_EQ(ended.size(), 1u) << log_.All();
        EXPECT_EQ(ended[0].at("query").serialize(), sent[0].at("query").serialize());
        EXPECT_TRUE(Logged(LogEvent::Notice, L"'kept.bin' is not uploaded: stopped")) << log_.All();
        EXPECT_TRUE(Content("/kept.bin") == "the earlier version");
    }
}

}  // namespace
