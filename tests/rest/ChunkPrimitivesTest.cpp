// The pieces chunked uploads are made of: ranges, a staging file read in
// chunks, and a chunk sent again from where the service says it stands.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "OxelLib/Filesystem.h"
#include "rest/transport/Answer.h"
#include "PluginHarness.h"
#include "child_process.h"
#include "rest/ChunkResume.h"
#include "rest/RetryStrategy.h"
#include "rest/Throttling.h"
#include "rest/StagingChunks.h"

using OxelLib::http::chunk_answer;
using OxelLib::http::chunk_reply;
using OxelLib::http::file_chunk;

namespace {

TEST(ContentRange, FirstLastAndTotal) {
    using OxelLib::http::ContentRange;
    EXPECT_EQ(ContentRange(0, 3145728, 5000000), "bytes 0-3145727/5000000");
    EXPECT_EQ(ContentRange(3145728, 1854272, 5000000), "bytes 3145728-4999999/5000000");
    EXPECT_EQ(ContentRange(0, 1, 1), "bytes 0-0/1");
    EXPECT_EQ(ContentRange(0, 3145728, std::nullopt), "bytes 0-3145727/*");
    EXPECT_EQ(ContentRange(6291456, 0, 6291456), "bytes */6291456");
}

// The next chunk is read ahead into the second buffer while the caller
// holds one: the two take turns, and a chunk asked for at another place
// (a session started again) is read there.
TEST(StagingChunks, ReadsTheChunksIntoTwoBuffersInTurnAndMarksTheLast) {
    testsupport::TempDir folder("staging-chunks-");
    const std::string path = folder.path() + "/f";
    harness::WriteLocalFile(path, "abcdefghij");
    OxelLib::http::staging_chunks chunks(path, 4);
    ASSERT_TRUE(chunks.Open());
    EXPECT_EQ(chunks.Total(), 10u);
    std::vector<std::string> seen;
    std::vector<const std::uint8_t*> buffers;
    for (const std::uint64_t offset : {0, 4, 8, 0, 4}) {
        file_chunk chunk;
        ASSERT_TRUE(chunks.ChunkAt(offset, chunk));
        EXPECT_EQ(chunk.offset, offset);
        buffers.push_back(chunk.data);
        seen.push_back(std::string(reinterpret_cast<const char*>(chunk.data), chunk.size) + (chunk.last ? "|" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "efgh", "ij|", "abcd", "efgh"}));
    EXPECT_NE(buffers[0], buffers[1]);
    EXPECT_EQ(buffers[0], buffers[2]) << "a fresh buffer for a chunk";
    EXPECT_EQ(std::set<const std::uint8_t*>(buffers.begin(), buffers.end()).size(), 2u);

    // A file cut short under the upload is an error, not a shorter file.
    harness::WriteLocalFile(path, "abcdef");
    file_chunk chunk;
    EXPECT_FALSE(chunks.ChunkAt(4, chunk));
    EXPECT_FALSE(chunks.Failure().empty());

    OxelLib::http::staging_chunks missing(folder.path() + "/none", 4);
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.Failure(), "ENOENT");
}

// Chunks in whole blocks are read past the page cache, others through it;
// either way each chunk holds the file's bytes, and a file that shrank
// after it was measured fails the chunk it no longer fills.
TEST(StagingChunks, BlockSizedAndOddChunksReadTheSameBytes) {
    testsupport::TempDir folder("staging-direct-");
    const std::string path = folder.path() + "/f";
    const std::string content = harness::PatternBytes(3 * 4096 + 100, 5);
    for (const std::size_t chunkSize : {std::size_t{4096}, std::size_t{8192}, std::size_t{1000}}) {
        SCOPED_TRACE(chunkSize);
        harness::WriteLocalFile(path, content);
        OxelLib::http::staging_chunks chunks(path, chunkSize);
        ASSERT_TRUE(chunks.Open());
        std::string joined;
        for (std::uint64_t offset = 0; offset < chunks.Total(); offset += chunkSize) {
            file_chunk chunk;
            ASSERT_TRUE(chunks.ChunkAt(offset, chunk)) << offset << ": " << chunks.Failure();
            EXPECT_EQ(chunk.size, std::min<std::size_t>(chunkSize, content.size() - offset));
            EXPECT_EQ(chunk.last, offset + chunkSize >= content.size());
            joined.append(reinterpret_cast<const char*>(chunk.data), chunk.size);
        }
        EXPECT_EQ(joined, content);

        harness::WriteLocalFile(path, content.substr(0, chunkSize + 10));
        file_chunk chunk;
        EXPECT_FALSE(chunks.ChunkAt(chunkSize, chunk));
        EXPECT_EQ(chunks.Failure(), "the file is shorter");
    }
}

// Written in steps, the staging file keeps only the step it is writing and
// the one before it in the page cache: the earlier ones are on disk and
// their pages given back.
TEST(StagingChunks, TheWrittenFileLeavesThePageCacheBehindTheWriter) {
    testsupport::TempDir folder("staging-write-");
    const std::string path = folder.path() + "/f";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    struct statfs where {};
    ASSERT_EQ(::fstatfs(fd, &where), 0);
    if (where.f_type == TMPFS_MAGIC) {
        ::close(fd);
        GTEST_SKIP() << "a file in memory has no page cache to leave";
    }
    const std::size_t step = OxelLib::filesystem::kWriteBehindStep;
    const std::string block(1 << 20, 'x');
    std::uint64_t end = 0;
    while (end < 4 * step + block.size()) {
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        end += block.size();
        OxelLib::filesystem::WroteBehind(fd, end, block.size());
    }
    void* mapped = ::mmap(nullptr, end, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(end / page);
    ASSERT_EQ(::mincore(mapped, end, resident.data()), 0);
    std::vector<std::size_t> cachedPerStep(5);
    for (std::size_t i = 0; i < resident.size(); ++i) cachedPerStep[i * page / step] += resident[i] & 1;
    ::munmap(mapped, end);
    ::close(fd);
    const std::size_t pagesPerStep = step / page;
    EXPECT_EQ(cachedPerStep, (std::vector<std::size_t>{0, 0, 0, pagesPerStep, block.size() / page}))
        << "the step being written back stays until the next one is full";
}

// A session scripted send by send: what each send is answered (no answer
// unless told), what the session makes of each answer that reaches it, and
// what it says when asked where it stands.
class ScriptedSession final : public OxelLib::http::upload_session {
public:
    ScriptedSession(std::deque<chunk_reply> replies, std::deque<std::optional<std::uint64_t>> positions,
                    std::deque<OxelLib::http::result> answers = {})
        : replies_(std::move(replies)), positions_(std::move(positions)), answers_(std::move(answers)) {}

    OxelLib::http::result Send(const file_chunk& part) override {
        sent.push_back(std::to_string(part.offset) + "+" + std::to_string(part.size) +
                       std::string(reinterpret_cast<const char*>(part.data), part.size == 0 ? 0 : 1));
        if (answers_.empty()) return OxelLib::http::result{};
        const OxelLib::http::result answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    chunk_reply Classify(const file_chunk&, const OxelLib::http::result& outcome, bool lastSend) override {
        classified.push_back(outcome.StatusCode());
        lastSends.push_back(lastSend);
        if (replies_.empty()) return chunk_reply{};
        const chunk_reply reply = replies_.front();
        replies_.pop_front();
        return reply;
    }

    std::optional<std::uint64_t> Position() override {
        ++asked;
        if (positions_.empty()) return std::nullopt;
        const auto position = positions_.front();
        positions_.pop_front();
        return position;
    }

    bool HoldsWholeFile(std::uint64_t total) override {
        confirmed.push_back(total);
        return holdsWholeFile;
    }

    void GivenUp(const OxelLib::http::result& outcome) override { givenUp.push_back(outcome.StatusCode()); }

    std::vector<std::string> sent;  // "offset+size" and the part's first byte
    std::vector<int> classified;    // the status of each answer classified
    std::vector<bool> lastSends;
    std::vector<int> givenUp;
    std::vector<std::uint64_t> confirmed;
    bool holdsWholeFile = false;
    int asked = 0;

private:
    std::deque<chunk_reply> replies_;
    std::deque<std::optional<std::uint64_t>> positions_;
    std::deque<OxelLib::http::result> answers_;
};

// The chunk "abcdefghij" at byte 100 of its file.
file_chunk TenBytesAt100(bool last) {
    static const std::string bytes = "abcdefghij";
    file_chunk chunk;
    chunk.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    chunk.size = bytes.size();
    chunk.offset = 100;
    chunk.last = last;
    return chunk;
}

struct ResumeCase {
    const char* name;
    bool last;
    std::deque<chunk_reply> replies;
    std::deque<std::optional<std::uint64_t>> positions;
    std::vector<std::string> expectedSends;
    bool expectedResult;
};

std::ostream& operator<<(std::ostream& out, const ResumeCase& c) { return out << c.name; }

class ResumingSend : public ::testing::TestWithParam<ResumeCase> {};

// The chunk "abcdefghij" starts at byte 100 of its file; four sends at most.
TEST_P(ResumingSend, SendsOnlyWhatTheServiceDoesNotHold) {
    const ResumeCase& c = GetParam();
    const file_chunk chunk = TenBytesAt100(c.last);
    ScriptedSession session(c.replies, c.positions);

    OxelLib::http::chunk_loop loop;
    loop.sends = 4;
    EXPECT_EQ(OxelLib::http::SendChunkResuming(session, chunk, OxelLib::http::http_client_config(), loop),
              c.expectedResult);

    EXPECT_EQ(session.sent, c.expectedSends);
}

const chunk_reply kAccepted{chunk_answer::accepted};
const chunk_reply kFailed{chunk_answer::resend};
const chunk_reply kRefused{chunk_answer::refused};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumingSend,
    ::testing::Values(
        ResumeCase{"AcceptedAtOnce", false, {kAccepted}, {}, {"100+10a"}, true},
        ResumeCase{"ResumesWhereTheSessionStands", false, {kFailed, kAccepted}, {104}, {"100+10a", "104+6e"}, true},
        ResumeCase{"UnknownPositionSendsTheRestAgain", false, {kFailed, kFailed, kAccepted},
                   {103, std::nullopt}, {"100+10a", "103+7d", "103+7d"}, true},
        ResumeCase{"PositionFromTheRefusalItself", false, {chunk_reply{chunk_answer::resend, 107}, kAccepted}, {},
                   {"100+10a", "107+3h"}, true},
        ResumeCase{"SessionHoldingTheWholeChunkCompletesIt", false, {kFailed}, {110}, {"100+10a"}, true},
        // The last chunk finishes the file only with an accepted send, so
        // the session is finished by an empty one.
        ResumeCase{"LastChunkHeldWholeIsFinishedEmpty", true, {kFailed, kAccepted}, {110}, {"100+10a", "110+0"}, true},
        ResumeCase{"PositionOutsideTheChunkTellsNothing", false, {kFailed, kFailed, kAccepted}, {99, 111},
                   {"100+10a", "100+10a", "100+10a"}, true},
        ResumeCase{"ServiceThatLostBytesIsBelieved", false, {kFailed, kFailed, kAccepted}, {106, 102},
                   {"100+10a", "106+4g", "102+8c"}, true},
        ResumeCase{"RefusalForGoodEndsTheSends", false, {kFailed, kRefused, kAccepted},
                   {}, {"100+10a", "100+10a"}, false},
        ResumeCase{"FourFailedSendsGiveUp", false, {kFailed, kFailed, kFailed, kFailed, kAccepted}, {},
                   {"100+10a", "100+10a", "100+10a", "100+10a"}, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// The loop's own decisions: throttling, back-off, token renewal, the
// lost-answer confirmation, the stop.
OxelLib::http::result Answer(int status, const std::string& retryAfter = "") {
    OxelLib::http::result outcome;
    web::http::http_response response(static_cast<web::http::status_code>(status));
    if (!retryAfter.empty()) response.headers().add("Retry-After", retryAfter);
    outcome.Response = std::make_shared<OxelLib::http::answer>(response);
    return outcome;
}

// No status line came back (status 0); `lost`: after the whole request.
OxelLib::http::result NoAnswer(bool lost) {
    OxelLib::http::result outcome;
    OxelLib::http::transport_failure failure;
    failure.kind = lost ? OxelLib::http::failure_kind::lost_answer : OxelLib::http::failure_kind::refused_connection;
    failure.text = "closed";
    outcome.SetFailure(failure);
    return outcome;
}

const chunk_reply kBackOff{chunk_answer::resend_after_back_off};
const chunk_reply kSignIn{chunk_answer::sign_in_refused};
const chunk_reply kEnded{chunk_answer::ended};

struct LoopCase {
    const char* name;
    std::deque<OxelLib::http::result> answers;
    std::deque<chunk_reply> replies;
    std::optional<bool> renewal;  // what renewing the token gives; none: no renewal
    bool holdsWholeFile;
    std::size_t expectedSends;
    std::vector<int> expectedClassified;
    std::vector<double> expectedPauses;
    int expectedRenewals;
    std::vector<int> expectedGivenUp;
    std::vector<std::uint64_t> expectedConfirmed;
    bool expectedResult;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c) { return out << c.name; }

class ChunkSendLoop : public ::testing::TestWithParam<LoopCase> {};

// The last chunk "abcdefghij" of a file of 110 bytes; three sends at most.
TEST_P(ChunkSendLoop, DecidesWhatTheSessionClassified) {
    const LoopCase& c = GetParam();
    const file_chunk chunk = TenBytesAt100(true);
    ScriptedSession session(c.replies, {}, c.answers);
    session.holdsWholeFile = c.holdsWholeFile;
    std::vector<double> pauses;
    OxelLib::http::http_client_config config;
    config.Sleeper = [&pauses](double seconds) { pauses.push_back(seconds); };
    config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(5);
    auto policy = std::make_shared<OxelLib::http::throttle_policy>();
    policy->maxWaits = 2;
    config.Throttle = policy;
    int renewals = 0;
    OxelLib::http::chunk_loop loop;
    loop.sends = 3;
    if (c.renewal) {
        loop.renewToken = [&renewals, &c] {
            ++renewals;
            return *c.renewal;
        };
    }

    EXPECT_EQ(OxelLib::http::SendChunkResuming(session, chunk, config, loop), c.expectedResult);

    EXPECT_EQ(session.sent.size(), c.expectedSends);
    EXPECT_EQ(session.classified, c.expectedClassified);
    EXPECT_EQ(pauses, c.expectedPauses);
    EXPECT_EQ(renewals, c.expectedRenewals);
    EXPECT_EQ(session.givenUp, c.expectedGivenUp);
    EXPECT_EQ(session.confirmed, c.expectedConfirmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkSendLoop,
    ::testing::Values(
        // Throttling waits as asked and uses up no send; the session never
        // sees the throttling answers.
        LoopCase{"ThrottlingWaitsWithoutASend",
                 {Answer(429, "4"), Answer(500), Answer(503, "2"), Answer(500), Answer(200)},
                 {kBackOff, kBackOff, kAccepted}, {}, false, 5, {500, 500, 200}, {4, 1, 2, 2}, 0, {}, {}, true},
        LoopCase{"ThrottlePastItsBoundGivesUp", {Answer(429, "1"), Answer(429, "1"), Answer(429, "1")}, {}, {}, false,
                 3, {}, {1, 1}, 0, {429}, {}, false},
        // Passing failures back off 1, 2, ... s between sends, not after
        // the last one.
        LoopCase{"BackOffBetweenSends", {Answer(500), Answer(503), Answer(502)}, {kBackOff, kBackOff, kBackOff}, {},
                 false, 3, {500, 503, 502}, {1, 2}, 0, {}, {}, false},
        // One renewal a chunk; its resend counts no send.
        LoopCase{"RenewedTokenSendsAgain", {Answer(401), Answer(500), Answer(500), Answer(200)},
                 {kSignIn, kBackOff, kBackOff, kAccepted}, true, false, 4, {401, 500, 500, 200}, {1, 2}, 1, {}, {},
                 true},
        LoopCase{"SecondRefusedSignInGivesUp", {Answer(401), Answer(401)}, {kSignIn, kSignIn}, true, false, 2,
                 {401, 401}, {}, 1, {401}, {}, false},
        LoopCase{"FailedRenewalGivesUp", {Answer(401)}, {kSignIn}, false, false, 1, {401}, {}, 1, {401}, {}, false},
        LoopCase{"NoRenewalGivesUp", {Answer(401)}, {kSignIn}, std::nullopt, false, 1, {401}, {}, 0, {401}, {},
                 false},
        // A session that ended after the last part's answer was lost may
        // have made the file: the hook decides, either way.
        LoopCase{"EndedAfterALostAnswerHoldingTheFile", {NoAnswer(true), Answer(404)}, {{}, kEnded}, {}, true, 2,
                 {0, 404}, {}, 0, {}, {110}, true},
        // A session that cannot tell more than the file itself after the
        // loss says so on the lost answer.
        LoopCase{"EndedOnTheLostAnswerItself", {NoAnswer(true)}, {kEnded}, {}, true, 1, {0}, {}, 0, {}, {110}, true},
        LoopCase{"EndedAfterALostAnswerMissingTheFile", {NoAnswer(true), Answer(404)}, {{}, kEnded}, {}, false, 2,
                 {0, 404}, {}, 0, {}, {110}, false},
        // Without a lost answer an ended session is given up; a request
        // that never went out whole is no lost answer.
        LoopCase{"EndedWithoutALostAnswerGivesUp", {NoAnswer(false), Answer(404)}, {{}, kEnded}, {}, true, 2,
                 {0, 404}, {}, 0, {404}, {}, false},
        // A refusal is the session's own word: neither given up nor
        // confirmed, also after a lost answer; a plain resend waits for
        // nothing.
        LoopCase{"RefusalAfterALostAnswerSaysItself", {NoAnswer(true), Answer(404)}, {kFailed, kRefused}, {}, true, 2,
                 {0, 404}, {}, 0, {}, {}, false}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// A stop raised during a wait ends the sends: nothing more goes out.
TEST(ChunkSendLoopStop, StopDuringAWaitEndsTheSends) {
    const std::string bytes = "abc";
    file_chunk chunk;
    chunk.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    chunk.size = bytes.size();
    struct StopCase {
        OxelLib::http::result answer;
        chunk_reply reply;
    };
    for (const StopCase& c : {StopCase{Answer(429, "1"), {}}, StopCase{Answer(500), kBackOff}}) {
        ScriptedSession session({c.reply, kAccepted}, {}, {c.answer, Answer(200)});
        OxelLib::http::http_client_config config;
        config.Stop = std::make_shared<OxelLib::stop_flag>();
        config.Sleeper = [&config](double) { config.Stop->Raise(); };
        config.RetryStrategy = std::make_shared<OxelLib::http::retry_strategy>(5);
        OxelLib::http::chunk_loop loop;
        EXPECT_FALSE(OxelLib::http::SendChunkResuming(session, chunk, config, loop)) << c.answer.StatusCode();
        EXPECT_EQ(session.sent.size(), 1u) << c.answer.StatusCode();
    }
}

}  // namespace
