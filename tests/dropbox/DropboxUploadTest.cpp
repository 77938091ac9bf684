// Uploads through upload sessions: the chunks while the host writes, the
// finish at the close, and what the upload does when the service's answers
// go astray.
#include "DropboxFixture.h"

#include "OxelLib/Strings.h"

using namespace dropboxtest;

namespace {

using web::json::value;

struct ChunkCase {
    const char* name;
    std::size_t size;
    unsigned int writeSize;
};

// The calls an upload of `size` bytes makes: a session opened empty with
// its argument, the full chunks appended while the host writes, and the
// last (short, full, or empty for an empty file) with the finish.
TEST_F(DropboxTest, ChunksGoAtTheirOffsetsAndTheFinishCommitsTheFile) {
    const ChunkCase cases[] = {
        {"empty", 0, 1},
        {"one byte", 1, 1},
        {"exactly one chunk", kChunk, 1u << 20},
        {"one chunk and one byte", kChunk + 1, 4093},
        {"three chunks less one byte, in one write", 3 * kChunk - 1, 3 * kChunk - 1},
        {"odd writes across two chunks", 2 * kChunk + 12345, 65521},
    };
    unsigned seed = 0;
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator().clearJournal();
        const std::string bytes = harness::PatternBytes(c.size, ++seed);
        const std::wstring name = L"chunks\\size" + std::to_wstring(c.size) + L".bin";
        ASSERT_EQ(Upload(name, bytes, c.writeSize), Result::Success) << log_.All();
        EXPECT_TRUE(Emulator().fileBytes("/chunks/size" + std::to_string(c.size) + ".bin") ==
                    testsupport::Bytes(bytes.begin(), bytes.end()));

        const Journal journal = TakeJournal();
        const auto starts = journal.Requests(kStart);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(Argument(starts[0]).serialize(), "{\"close\":false}");
        EXPECT_EQ(starts[0].at("body_size").as_integer(), 0);
        // The emulator lists its sessions in the order they were opened:
        // this case's is the last.
        const auto sessions = Emulator().control(web::http::methods::GET, "sessions").at("sessions").as_array();
        ASSERT_FALSE(sessions.size() == 0);
        const std::string session = sessions.at(sessions.size() - 1).at("id").as_string();

        const std::size_t full = c.size == 0 ? 0 : (c.size - 1) / kChunk;
        const auto appends = journal.Requests(kAppend);
        ASSERT_EQ(appends.size(), full);
        for (std::size_t i = 0; i < full; ++i) {
            const value argument = Argument(appends[i]);
            EXPECT_EQ(argument.at("cursor").at("session_id").as_string(), session);
            EXPECT_EQ(argument.at("cursor").at("offset").as_number().to_uint64(), i * kChunk);
            EXPECT_FALSE(argument.at("close").as_bool());
            EXPECT_EQ(appends[i].at("body_size").as_number().to_uint64(), kChunk);
            EXPECT_EQ(Header(appends[i], "Content-Type"), "application/octet-stream");
            EXPECT_EQ(Header(appends[i], "Authorization").rfind("Bearer at-", 0), 0u);
        }
        const auto finishes = journal.Requests(kFinish);
        ASSERT_EQ(finishes.size(), 1u);
        const value argument = Argument(finishes[0]);
        EXPECT_EQ(argument.at("cursor").at("offset").as_number().to_uint64(), full * kChunk);
        EXPECT_EQ(finishes[0].at("body_size").as_number().to_uint64(), c.size - full * kChunk);
        EXPECT_EQ(argument.at("commit").serialize(),
                  "{\"autorename\":false,\"mode\":\"overwrite\",\"path\":\"/chunks/size" + std::to_string(c.size) +
                      ".bin\"}");
    }
    EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
}

// Full chunks go while the host writes: nothing waits for the close but
// the last one.
TEST_F(DropboxTest, FullChunksGoDuringTheWrites) {
    const std::string bytes = harness::PatternBytes(2 * kChunk + 3, 7);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"during.bin", FileAccessMode::Write, handle), Result::Success);
    ASSERT_EQ(harness::WriteAll(Storage(), handle, bytes, static_cast<unsigned int>(bytes.size())), Result::Success);
    EXPECT_EQ(TakeJournal().Requests(kAppend).size(), 2u);
    EXPECT_TRUE(TakeJournal().Requests(kFinish).empty());
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success) << log_.All();
    EXPECT_EQ(TakeJournal().Requests(kFinish).size(), 1u);
}

// The service took an append, and its answer was lost: the append goes
// again, the service names the offset it holds, and the upload goes on from
// there without a third send of that chunk.
TEST_F(DropboxTest, LostAppendAnswerIsSettledByTheOffsetTheServiceNames) {
    Emulator().queueFault(Fault(kAppend, "commit_then_drop"));
    const std::string bytes = harness::PatternBytes(kChunk + 100, 3);
    ASSERT_EQ(Upload(L"lost.bin", bytes), Result::Success) << log_.All();
    EXPECT_TRUE(Emulator().fileBytes("/lost.bin") == testsupport::Bytes(bytes.begin(), bytes.end()));

    const auto appends = TakeJournal().Requests(kAppend);
    ASSERT_EQ(appends.size(), 2u);
    EXPECT_EQ(appends[0].at("status").as_string(), "dropped");
    EXPECT_EQ(Status(appends[1]), 409);
    const auto finishes = TakeJournal().Requests(kFinish);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(Argument(finishes[0]).at("cursor").at("offset").as_number().to_uint64(), kChunk);
    EXPECT_TRUE(log_.Contains(L"Dropbox: uploading file: the upload session holds 5242880 bytes, not 0"))
        << log_.All();
    EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
}

// The service committed the file and its answer to the finish was lost:
// the next finish meets a closed session, and the file's metadata shows it
// whole.
TEST_F(DropboxTest, LostFinishAnswerIsSettledByTheFilesMetadata) {
    Emulator().queueFault(Fault(kFinish, "commit_then_drop"));
    const std::string bytes = harness::PatternBytes(1000, 4);
    EXPECT_EQ(Upload(L"committed.bin", bytes), Result::Success) << log_.All();
    const auto finishes = TakeJournal().Requests(kFinish);
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(Status(finishes[1]), 409);
    EXPECT_EQ(TakeJournal().Requests("/2/files/get_metadata").size(), 1u);
    EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
}

struct OffsetCase {
    const char* name;
    std::uint64_t offset;
};

// A service that keeps naming an offset outside the chunk at hand (below
// what it has taken, or beyond what was sent) cannot be followed: the chunk
// goes again a bounded number of times, then the write fails.
TEST_F(DropboxTest, OffsetsThatNeverConvergeEndInFailure) {
    for (const OffsetCase& c : {OffsetCase{"below the bytes taken", 7}, OffsetCase{"beyond the bytes sent", 50 * kChunk}}) {
        SCOPED_TRACE(c.name);
        storage_.reset();
        Emulator().clearJournal();
        log_.Clear();
        value rule = Fault(kAppend, "status", 409, -1, 1);
        rule["body"] = IncorrectOffset(c.offset);
        Emulator().queueFault(rule);

        const std::string bytes = harness::PatternBytes(3 * kChunk, 5);
        EXPECT_EQ(Upload(L"diverging.bin", bytes), Result::Failure);
        Emulator().clearFaults();

        const auto appends = TakeJournal().Requests(kAppend);
        ASSERT_EQ(appends.size(), 1u + 8u);
        for (std::size_t i = 1; i < appends.size(); ++i) {
            EXPECT_EQ(Argument(appends[i]).at("cursor").at("offset").as_number().to_uint64(), kChunk);
        }
        EXPECT_TRUE(TakeJournal().Requests(kFinish).empty());
        EXPECT_FALSE(Lines(LogEvent::Error).empty()) << log_.All();
    }
}

struct BrokenChunkCase {
    const char* name;
    value rule;
    std::size_t appends;  // sends of the broken chunk
};

// A chunk that fails for good fails the write; later writes and the close
// send nothing, so the file held before keeps its bytes.
TEST_F(DropboxTest, FailedChunkNeverCommitsTheFile) {
    value fullAccount = Fault(kAppend, "status", 409, -1);
    fullAccount["body"] = value::parse(
        R"({"error_summary": "path/insufficient_space/..", "error": {".tag": "path", "path": {".tag": "insufficient_space"}}})");
    const BrokenChunkCase cases[] = {
        {"refused at once", fullAccount, 1},
        {"lost every time", Fault(kAppend, "drop", 0, -1), 8},
        {"server errors every time", Fault(kAppend, "status", 500, -1), 8},
    };
    for (const BrokenChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        storage_.reset();
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        Emulator().putFile("/kept.bin", std::string("the copy from before"));
        Emulator().queueFault(c.rule);

        const std::string bytes = harness::PatternBytes(kChunk + 10, 6);
        unsigned int handle = 0;
        ASSERT_EQ(Storage().OpenFile(L"kept.bin", FileAccessMode::Write, handle), Result::Success);
        unsigned int size = static_cast<unsigned int>(bytes.size());
        EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
                  Result::Failure);
        const std::size_t sent = TakeJournal().Requests(kAppend).size();
        size = static_cast<unsigned int>(bytes.size());
        EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
                  Result::Failure);
        EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);

        EXPECT_EQ(sent, c.appends);
        EXPECT_EQ(TakeJournal().Requests(kAppend).size(), c.appends) << "a write after the failure sent again";
        EXPECT_TRUE(TakeJournal().Requests(kFinish).empty());
        const auto kept = Emulator().fileBytes("/kept.bin");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the copy from before");
        EXPECT_TRUE(log_.Contains(L"Dropbox: '/kept.bin' is not uploaded: writing it failed")) << log_.All();
    }
}

// The service ends a session that lived too long (409 not_found). The bytes
// it held are no longer at hand, so the write fails at the next append; the
// close finishes nothing, and the file held before keeps its bytes.
TEST_F(DropboxTest, ExpiredSessionFailsTheWriteAndKeepsTheEarlierFile) {
    Emulator().putFile("/kept.bin", std::string("the copy from before"));
    const std::string bytes = harness::PatternBytes(2 * kChunk + 1, 11);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"kept.bin", FileAccessMode::Write, handle), Result::Success);
    unsigned int size = static_cast<unsigned int>(kChunk + 1);
    ASSERT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
              Result::Success);
    ASSERT_EQ(TakeJournal().Requests(kAppend).size(), 1u);
    Emulator().control(web::http::methods::POST, "sessions/expire");

    size = static_cast<unsigned int>(bytes.size() - kChunk - 1);
    EXPECT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + kChunk + 1), size, handle),
              Result::Failure);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);

    const Journal journal = TakeJournal();
    const auto appends = journal.Requests(kAppend);
    ASSERT_EQ(appends.size(), 2u) << "an expired session is not asked again";
    EXPECT_EQ(Status(appends[1]), 409);
    EXPECT_TRUE(journal.Requests(kFinish).empty());
    const auto kept = Emulator().fileBytes("/kept.bin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the copy from before");
    EXPECT_TRUE(log_.Contains(L"Dropbox: '/kept.bin' is not uploaded: writing it failed")) << log_.All();
}

// Passing failures of a chunk are sent again after pauses of 1, 2, ...
// seconds, as notices; the upload ends well.
TEST_F(DropboxTest, PassingChunkFailuresAreSentAgainAfterPauses) {
    Emulator().queueFault(Fault(kAppend, "status", 503, 2));
    Emulator().queueFault(Fault(kFinish, "drop", 0, 1));
    const std::string bytes = harness::PatternBytes(kChunk + 1, 8);
    ASSERT_EQ(Upload(L"passing.bin", bytes), Result::Success) << log_.All();
    EXPECT_TRUE(Emulator().fileBytes("/passing.bin") == testsupport::Bytes(bytes.begin(), bytes.end()));
    const auto appends = TakeJournal().Requests(kAppend);
    ASSERT_EQ(appends.size(), 3u);
    EXPECT_GE(appends[1].at("time").as_double() - appends[0].at("time").as_double(), 1 * kPauseScale);
    EXPECT_GE(appends[2].at("time").as_double() - appends[1].at("time").as_double(), 2 * kPauseScale);
    EXPECT_EQ(TakeJournal().Requests(kFinish).size(), 2u);
    EXPECT_TRUE(log_.Contains(L"Dropbox: uploading file failed, status code 503")) << log_.All();
    EXPECT_TRUE(Lines(LogEvent::Error).empty()) << log_.All();
}

// The access token expires in the middle of a file: the chunk that meets
// the 401 renews it and goes again.
TEST_F(DropboxTest, TokenThatExpiresDuringAnUploadIsRenewed) {
    const std::string bytes = harness::PatternBytes(2 * kChunk + 1, 9);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"renewed.bin", FileAccessMode::Write, handle), Result::Success);
    unsigned int size = static_cast<unsigned int>(kChunk + 1);
    ASSERT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
              Result::Success);
    Emulator().expireAccessTokens();
    size = static_cast<unsigned int>(bytes.size() - kChunk - 1);
    ASSERT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + kChunk + 1), size, handle),
              Result::Success)
        << log_.All();
    ASSERT_EQ(Storage().CloseFile(handle), Result::Success) << log_.All();
    EXPECT_TRUE(Emulator().fileBytes("/renewed.bin") == testsupport::Bytes(bytes.begin(), bytes.end()));
    const auto appends = TakeJournal().Requests(kAppend);
    ASSERT_EQ(appends.size(), 3u);
    EXPECT_EQ(Status(appends[1]), 401);
    EXPECT_EQ(TakeJournal().Requests(kToken).size(), 2u);
}

// The service's certificate changes in the middle of an upload, which ends
// the kept-alive connections: the next sends open new ones, and each checks
// the certificate. One of an unknown CA is refused, no byte of the chunk
// reaches the service, and the file is never finished.
TEST_F(DropboxTest, ChunkConnectionsRefuseAnUntrustedCertificate) {
    const std::string bytes = harness::PatternBytes(2 * kChunk + 1, 10);
    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(L"untrusted.bin", FileAccessMode::Write, handle), Result::Success);
    unsigned int size = static_cast<unsigned int>(kChunk + 1);
    ASSERT_EQ(Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle),
              Result::Success);
    ASSERT_EQ(TakeJournal().Requests(kAppend).size(), 1u);
    const int refused = Emulator().failedHandshakes();
    Emulator().presentUntrustedCertificate(true);
    size = static_cast<unsigned int>(bytes.size() - kChunk - 1);
    const int written =
        Storage().WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + kChunk + 1), size, handle);
    Emulator().presentUntrustedCertificate(false);
    EXPECT_EQ(written, Result::Failure);
    EXPECT_EQ(Storage().CloseFile(handle), Result::Failure);
    EXPECT_EQ(TakeJournal().Requests(kAppend).size(), 1u);
    // Of the 8 sends, only the first may meet a kept-alive connection (the
    // switch ended it); every later one has a handshake of its own.
    EXPECT_GE(Emulator().failedHandshakes() - refused, 7);
    EXPECT_TRUE(TakeJournal().Requests(kFinish).empty());
    EXPECT_FALSE(Emulator().exists("/untrusted.bin"));
}

}  // namespace
