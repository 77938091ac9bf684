// What the chunked upload does with each kind of answer to a chunk.
#include "YandexFixture.h"

using namespace yadisktest;

namespace {

class YandexChunkedUpload : public YandexDisk {
protected:
    void SetUp() override {
        YandexDisk::SetUp();
        Emulator().makeFolder("/backup");
        Storage();
    }

    std::string Sha(const std::string& bytes) {
        return testsupport::sha256Hex(testsupport::Bytes(bytes.begin(), bytes.end()));
    }

    std::vector<std::string> Ranges(const Journal& journal) {
        std::vector<std::string> ranges;
        for (const auto& put : journal.Requests("PUT", "/upload-target/")) {
            const auto& headers = put.at("headers");
            ranges.push_back(headers.has_field("Content-Range") ? headers.at("Content-Range").as_string() : "none");
        }
        return ranges;
    }

    bool Logged(LogEvent::ID severity, const std::wstring& text) const {
        for (const auto& line : log_.Lines()) {
            if (line.severity == severity && line.text.find(text) != std::wstring::npos) return true;
        }
        return false;
    }

    const std::string twoChunks_ = harness::PatternBytes(kChunk + 1, 11);
};

TEST_F(YandexChunkedUpload, BadRequestFallsBackToOneRequestForTheWholeFile) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 400, 1, 1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal), (std::vector<std::string>{"bytes 0-3145727/3145729", "bytes 3145728-3145728/3145729",
                                                          "none"}));
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/resources/upload").size(), 2u);
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: chunked file uploading failed, status code 400")) << log_.All();
    EXPECT_TRUE(StagingFiles().empty());
}

TEST_F(YandexChunkedUpload, PreconditionFailedRestartsFromTheFirstByteWithANewLink) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 412, 1, 1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal),
              (std::vector<std::string>{"bytes 0-3145727/3145729", "bytes 3145728-3145728/3145729",
                                        "bytes 0-3145727/3145729", "bytes 3145728-3145728/3145729"}));
    const auto links = journal.Requests("GET", "/v1/disk/resources/upload");
    ASSERT_EQ(links.size(), 2u);
    const auto puts = journal.Requests("PUT", "/upload-target/");
    EXPECT_NE(puts[0].at("path").as_string(), puts[2].at("path").as_string());
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
}

// An upload link lives about 30 minutes (here a second, and the first
// chunk takes longer): a link the uploader no longer knows cannot take the
// chunk however often it is sent, so the pass starts again with a new one.
TEST_F(YandexChunkedUpload, ExpiredLinkStartsAgainWithANewLink) {
    Emulator().setSetting("upload_link_lifetime", web::json::value::number(1));
    auto slow = Fault("PUT", kUploadTarget, "delay", 0, 1);
    slow["delay_ms"] = web::json::value::number(1500);
    Emulator().queueFault(slow);

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    const auto puts = journal.Requests("PUT", "/upload-target/");
    ASSERT_GE(puts.size(), 3u);
    std::size_t refused = 0;
    for (const auto& put : puts) refused += put.at("status").as_integer() == 404;
    EXPECT_EQ(refused, 1u) << "a dead link is not sent to again";
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/resources/upload").size(), 2u);
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
    EXPECT_TRUE(StagingFiles().empty());
}

// Attempts 0 to 7: eight passes, then the close fails.
TEST_F(YandexChunkedUpload, PreconditionFailedEveryTimeGivesUpAfterSevenRestarts) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 412, -1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Failure);

    EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources/upload").size(), 8u);
    EXPECT_TRUE(Logged(LogEvent::Error, L"Yandex Disk: chunked file uploading failed, status code 412")) << log_.All();
    EXPECT_FALSE(Emulator().exists("/backup/f.bin"));
    EXPECT_TRUE(StagingFiles().empty());
}

TEST_F(YandexChunkedUpload, ServerErrorAndInsufficientStorageAbortAtOnce) {
    struct Case {
        int status;
        std::wstring line;
    };
    for (const Case& c : {Case{500, L"Yandex Disk: chunked file uploading failed, status code 500"},
                          Case{507, L"Yandex Disk: chunked file uploading failed due to network error. Insufficient "
                                    L"Storage."}}) {
        Emulator().clearJournal();
        log_.Clear();
        Emulator().queueFault(Fault("PUT", kUploadTarget, "status", c.status, 1));

        EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Failure) << c.status;

        EXPECT_EQ(Ranges(TakeJournal()), std::vector<std::string>{"bytes 0-3145727/3145729"}) << c.status;
        EXPECT_TRUE(Logged(LogEvent::Error, c.line)) << log_.All();
        EXPECT_TRUE(StagingFiles().empty());
    }
}

// Any other status asks the operation: in progress means wait and resend.
TEST_F(YandexChunkedUpload, OtherStatusResendsTheChunkWhileTheOperationIsInProgress) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 409, 2));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal), (std::vector<std::string>{"bytes 0-3145727/3145729", "bytes 0-3145727/3145729",
                                                          "bytes 0-3145727/3145729", "bytes 3145728-3145728/3145729"}));
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/operations/").size(), 2u);
    // Waits of 1 and then 2 seconds before the resends.
    const auto gaps = Gaps(journal.Requests("PUT", "/upload-target/"));
    EXPECT_GE(gaps.at(0), 1 * kPauseScale);
    EXPECT_GE(gaps.at(1), 2 * kPauseScale);
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
}

// A chunk whose operation stays in progress goes as often as the service's
// configured trials (seven), backing off 1, 2, 4, ... s, and then the pass
// fails without a new link: only the last send's failure is an error.
TEST_F(YandexChunkedUpload, ChunkStillInProgressAfterAllItsSendsFailsThePass) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 409, -1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Failure);

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal), std::vector<std::string>(7, "bytes 0-3145727/3145729"));
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/operations/").size(), 7u);
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/resources/upload").size(), 1u);
    const auto gaps = Gaps(journal.Requests("PUT", "/upload-target/"));
    ASSERT_EQ(gaps.size(), 6u);
    for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], static_cast<double>(1u << i) * kPauseScale) << i;
    std::size_t errors = 0;
    for (const auto& line : log_.Lines()) errors += line.severity == LogEvent::Error;
    EXPECT_EQ(errors, 1u) << log_.All();
    EXPECT_TRUE(Logged(LogEvent::Error, L"Yandex Disk: chunked file uploading failed, status code 409")) << log_.All();
    EXPECT_FALSE(Emulator().exists("/backup/f.bin"));
    EXPECT_TRUE(StagingFiles().empty());
}

// The service has every byte but its answer is lost: ask until it has
// assembled the file.
TEST_F(YandexChunkedUpload, LostAnswerOnTheLastChunkPollsUntilProcessed) {
    Emulator().scriptOperations({"in-progress", "in-progress", "success"}, "upload");
    Emulator().queueFault(Fault("PUT", kUploadTarget, "commit_then_drop", 0, 1, 1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal).size(), 2u);
    const auto polls = journal.Requests("GET", "/v1/disk/operations/");
    ASSERT_EQ(polls.size(), 3u);
    const auto gaps = Gaps(polls);
    EXPECT_GE(gaps.at(0), 2 * kPauseScale);
    EXPECT_GE(gaps.at(1), 4 * kPauseScale);
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: chunked file uploading failed due to network error."))
        << log_.All();
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: the file has been fully uploaded, but cloud service is still "
                                         L"processing the file..."));
    std::size_t stillProcessing = 0;
    for (const auto& line : log_.Lines()) {
        stillProcessing += line.text == L"Yandex Disk: cloud service is still processing the file...";
    }
    EXPECT_EQ(stillProcessing, 2u);
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: the file has been processed successfully."));
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
}

TEST_F(YandexChunkedUpload, LostAnswerWithFailedProcessingUploadsAgain) {
    Emulator().scriptOperations({"failed"}, "upload");
    Emulator().queueFault(Fault("PUT", kUploadTarget, "drop", 0, 1, 1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: the file processing failed. The file will be uploaded again."))
        << log_.All();
    EXPECT_EQ(TakeJournal().Requests("GET", "/v1/disk/resources/upload").size(), 2u);
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
}

// The last chunk's connection drops before the service stored it: its
// operation stays in progress for ever. The polls stop after ten, and the
// pass starts again with a new link.
TEST_F(YandexChunkedUpload, LostLastChunkThatWasNeverStoredEndsThePollsAndUploadsAgain) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "drop", 0, 1, 1));

    const auto closed = Within(std::chrono::seconds(120), [this] { return Upload(L"backup\\f.bin", twoChunks_); });

    ASSERT_TRUE(closed.has_value()) << "the close hangs";
    EXPECT_EQ(*closed, Result::Success) << log_.All();
    const Journal journal = TakeJournal();
    const auto links = journal.Requests("GET", "/v1/disk/resources/upload");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/operations/").size(), 10u);
    EXPECT_TRUE(Logged(LogEvent::Notice,
                       L"Yandex Disk: cloud service did not finish processing the file after 10 status requests."))
        << log_.All();
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: the file processing failed. The file will be uploaded again."));
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
    EXPECT_TRUE(StagingFiles().empty());
}

// Only the last chunk's lost answer means "sent whole"; an earlier one is
// a question for the operation status and a resend.
TEST_F(YandexChunkedUpload, LostAnswerOnAnEarlierChunkResendsIt) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "drop", 0, 1));

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Success) << log_.All();

    EXPECT_EQ(Ranges(TakeJournal()), (std::vector<std::string>{"bytes 0-3145727/3145729", "bytes 0-3145727/3145729",
                                                                "bytes 3145728-3145728/3145729"}));
    EXPECT_FALSE(log_.Contains(L"still processing")) << log_.All();
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha(twoChunks_));
}

TEST_F(YandexChunkedUpload, EmptyFileUploadRetriesAndAsksTheOperation) {
    Emulator().queueFault(Fault("PUT", kUploadTarget, "status", 503, 2));

    EXPECT_EQ(Upload(L"backup\\empty.bin", ""), Result::Success) << log_.All();

    const Journal journal = TakeJournal();
    EXPECT_EQ(Ranges(journal), (std::vector<std::string>{"none", "none", "none"}));
    EXPECT_EQ(journal.Requests("GET", "/v1/disk/operations/").size(), 2u);
    EXPECT_TRUE(Logged(LogEvent::Notice, L"Yandex Disk: file uploading failed, status code 503")) << log_.All();
    EXPECT_EQ(Emulator().fileInfo("/backup/empty.bin").at("size").as_integer(), 0);
}

// A stop asked before the close: the upload link may be asked for, but no
// chunk goes out, no failure to read is claimed, and the earlier file stays.
TEST_F(YandexChunkedUpload, StopBeforeTheCloseSendsNoChunk) {
    Emulator().putFile("/backup/f.bin", "earlier");
    Storage().OnStop();

    EXPECT_EQ(Upload(L"backup\\f.bin", twoChunks_), Result::Failure);

    EXPECT_TRUE(TakeJournal().Requests("PUT", "/upload-target/").empty());
    EXPECT_FALSE(log_.Contains(L"cannot read the staging file")) << log_.All();
    EXPECT_EQ(Emulator().fileSha256("/backup/f.bin"), Sha("earlier"));
    EXPECT_TRUE(StagingFiles().empty());
}

TEST_F(YandexChunkedUpload, MissingParentFolderFailsTheCloseAndLeavesNoStagingFile) {
    EXPECT_EQ(Upload(L"nowhere\\f.bin", "abc"), Result::Failure);
    EXPECT_TRUE(Logged(LogEvent::Error, L"Yandex Disk: obtaining upload url failed, status code 409")) << log_.All();
    EXPECT_TRUE(StagingFiles().empty());
}

}  // namespace
