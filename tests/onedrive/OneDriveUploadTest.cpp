// Uploads through upload sessions: where fragments begin and end, how a
// failed fragment resumes, and how a session that ends is met.
#include "OneDriveFixture.h"

using namespace onedrivetest;

namespace {

class Uploads : public OneDrive {
protected:
    // A file of `size` bytes at /backup/file.bin, uploaded through the
    // plug-in: the close result.
    int UploadFile(std::size_t size, unsigned seed = 7) {
        Emulator().makeFolder("/backup");
        Storage();
        bytes_ = harness::PatternBytes(size, seed);
        return Upload(L"\\backup\\file.bin", bytes_);
    }

    bool StoredWhole() const {
        const auto stored = Emulator().fileBytes("/backup/file.bin");
        return std::string(stored.begin(), stored.end()) == bytes_;
    }

    std::size_t Sessions() const { return Requests("POST", ":/createUploadSession$").size(); }

    std::string bytes_;
};

std::string Range(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// Every fragment but the last is a multiple of 320 KiB: otherwise the
// service fails the upload after its last byte.
TEST_P(Uploads, FragmentsAreMultiplesOf320KiB) {
    const std::uint64_t total = 2 * kFragment + 7;

    ASSERT_EQ(UploadFile(total), Result::Success) << log_.All();

    EXPECT_EQ(FragmentRanges(), (std::vector<std::string>{Range(0, kFragment - 1, total),
                                                          Range(kFragment, 2 * kFragment - 1, total),
                                                          Range(2 * kFragment, total - 1, total)}));
    EXPECT_TRUE(StoredWhole());
    // The documented action, by path, with the annotation Graph knows.
    const auto sessions = Requests("POST", "^" + std::string(F().apiPrefix) +
                                               "/drive/root:/backup/file.bin:/createUploadSession$");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].at("json").at("item").at("@microsoft.graph.conflictBehavior").as_string(), "replace");
}

// The upload address is handed out by the service, on another host: it is
// used as given and gets no token, nor does the session's status query.
TEST_P(Uploads, UploadAddressGetsNoAuthorization) {
    Emulator().queueFault(Fault("PUT", kUploadUrl, "status", 503, 1));

    ASSERT_EQ(UploadFile(1000), Result::Success) << log_.All();

    const auto sent = Requests("", kUploadUrl);
    ASSERT_GE(sent.size(), 3u) << "a fragment, the status query, the fragment again";
    for (const auto& request : sent) {
        EXPECT_FALSE(request.at("headers").has_field("Authorization")) << request.serialize();
        EXPECT_NE(request.at("port").as_integer(), Emulator().port()) << "the address was not used as given";
    }
    EXPECT_TRUE(StoredWhole());
}

TEST_P(Uploads, SecondUploadOfANameReplacesTheFile) {
    ASSERT_EQ(UploadFile(5000, 1), Result::Success) << log_.All();
    ASSERT_EQ(UploadFile(3000, 2), Result::Success) << log_.All();
    EXPECT_TRUE(StoredWhole());
}

// The service kept part of a fragment and failed: only the rest is sent,
// and it ends where the fragment ends, so later fragments stay on the
// grid.
TEST_P(Uploads, FailedFragmentResumesWhereTheSessionStands) {
    web::json::value partial = web::json::value::object();
    partial["keep"] = web::json::value::number(1000000);
    partial["status"] = web::json::value::number(503);
    Emulator().control(web::http::methods::POST, "partial", partial);
    const std::uint64_t total = kFragment + 10;

    ASSERT_EQ(UploadFile(total), Result::Success) << log_.All();

    EXPECT_EQ(FragmentRanges(),
              (std::vector<std::string>{Range(0, kFragment - 1, total), Range(1000000, kFragment - 1, total),
                                        Range(kFragment, total - 1, total)}));
    EXPECT_TRUE(StoredWhole());
    EXPECT_EQ(Sessions(), 1u);
}

// What the session says it expects counts only inside the fragment; a
// position before it or beyond its end tells nothing, and the whole
// fragment goes again.
TEST_P(Uploads, PositionOutsideTheFragmentIsUnknown) {
    const std::uint64_t total = kFragment + 10;
    for (const char* position : {"0-", "99999999999-"}) {
        SCOPED_TRACE(position);
        Emulator().clearJournal();
        // The second fragment fails once, and the status query then names
        // a position outside it.
        Emulator().queueFault(Fault("PUT", kUploadUrl, "status", 500, 1, 1));
        web::json::value status = Fault("GET", kUploadUrl, "status", 200, 1);
        status["body"] = web::json::value::parse(std::string(R"({"nextExpectedRanges": [")") + position + "\"]}");
        Emulator().queueFault(status);

        ASSERT_EQ(UploadFile(total), Result::Success) << log_.All();

        EXPECT_EQ(FragmentRanges(), (std::vector<std::string>{Range(0, kFragment - 1, total),
                                                              Range(kFragment, total - 1, total),
                                                              Range(kFragment, total - 1, total)}));
        EXPECT_TRUE(StoredWhole());
    }
}

// A fragment that fails every time is sent four times, then the close
// fails with one line.
TEST_P(Uploads, FragmentThatAlwaysFailsEndsTheUpload) {
    Emulator().queueFault(Fault("PUT", kUploadUrl, "status", 503, -1));

    EXPECT_EQ(UploadFile(1000), Result::Failure);

    EXPECT_EQ(Requests("PUT", kUploadUrl).size(), 4u);
    EXPECT_EQ(Sessions(), 1u);
    EXPECT_EQ(CountLines(LogEvent::Error,
                         Line(L"file uploading failed, status code 503, description: The service is not available. "
                              L"Try the request again after a delay.")),
              1u)
        << log_.All();
    EXPECT_EQ(Emulator().fileInfo("/backup/file.bin"), web::json::value::null());
}

// The answer to the last fragment is lost after the service made the file:
// the finished session is gone, and the file itself shows the upload done.
TEST_P(Uploads, LostAnswerToTheLastFragmentIsASuccessOnceTheFileIsWhole) {
    Emulator().queueFault(Fault("PUT", kUploadUrl, "commit_then_drop", 0, 1, 1));
    const std::uint64_t total = kFragment + 10;

    EXPECT_EQ(UploadFile(total), Result::Success) << log_.All();

    EXPECT_TRUE(StoredWhole());
    EXPECT_EQ(Sessions(), 1u) << "uploaded again";
    EXPECT_EQ(Requests("PUT", kUploadUrl).size(), 2u) << "the last fragment went again";
    EXPECT_FALSE(log_.Contains(L"failed")) << log_.All();
}

// A lost answer to the last fragment while the file is not whole (an
// earlier copy of another size holds the name) is no success: the upload
// starts over with a new session.
TEST_P(Uploads, LostAnswerWithoutTheWholeFileStartsOver) {
    Emulator().putFile("/backup/file.bin", std::string("older"));
    // The fragment is lost, and the session is gone when asked after it.
    Emulator().queueFault(Fault("PUT", kUploadUrl, "drop", 0, 1));
    Emulator().queueFault(Fault("GET", kUploadUrl, "status", 404, 1));

    EXPECT_EQ(UploadFile(1000), Result::Success) << log_.All();

    EXPECT_TRUE(StoredWhole());
    EXPECT_EQ(Sessions(), 2u);
}

// A session that refuses fragments (400) starts the upload over with a new
// one, three times at most.
TEST_P(Uploads, RestartsOfTheWholeUploadAreBounded) {
    Emulator().queueFault(Fault("PUT", kUploadUrl, "status", 400, -1));

    EXPECT_EQ(UploadFile(1000), Result::Failure);

    EXPECT_EQ(Sessions(), 4u);
    EXPECT_TRUE(log_.Contains(Line(L"file uploading failed, status code 400"))) << log_.All();
}

// A session that expires in the middle: the upload starts over.
TEST_P(Uploads, ExpiredSessionStartsOver) {
    web::json::value expired = Fault("PUT", kUploadUrl, "status", 404, 1, 1);
    expired["body"] = web::json::value::parse(R"({"error": {"code": "itemNotFound", "message": "gone"}})");
    Emulator().queueFault(expired);
    const std::uint64_t total = kFragment + 10;

    EXPECT_EQ(UploadFile(total), Result::Success) << log_.All();

    EXPECT_TRUE(StoredWhole());
    EXPECT_EQ(Sessions(), 2u);
}

TEST_P(Uploads, EmptyFileIsOnePutWithoutSession) {
    ASSERT_EQ(UploadFile(0), Result::Success) << log_.All();
    EXPECT_EQ(Sessions(), 0u);
    const auto puts = Requests("PUT", ":/content$");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].at("body_size").as_integer(), 0);
    // Stated, not left out: a PUT without a length may be refused (411).
    const auto& headers = puts[0].at("headers");
    EXPECT_EQ(headers.at("Content-Length").as_string(), "0") << headers.serialize();
    EXPECT_EQ(headers.at("Content-Type").as_string(), "application/octet-stream");
    EXPECT_EQ(Emulator().fileInfo("/backup/file.bin").at("size").as_integer(), 0);
}

ONEDRIVE_FLAVOURS(Uploads);

}  // namespace
