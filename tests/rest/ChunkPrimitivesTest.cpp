// The pieces chunked uploads are made of: ranges, a staging file read in
// chunks, and a chunk sent again from where the service says it stands.
#include <gtest/gtest.h>

#include <deque>

#include "PluginHarness.h"
#include "child_process.h"
#include "rest/ChunkResume.h"
#include "rest/StagingChunks.h"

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

TEST(StagingChunks, ReadsEachChunkIntoOneBufferAndMarksTheLast) {
    testsupport::TempDir folder("staging-chunks-");
    const std::string path = folder.path() + "/f";
    harness::WriteLocalFile(path, "abcdefghij");
    OxelLib::http::staging_chunks chunks(path, 4);
    ASSERT_TRUE(chunks.Open());
    EXPECT_EQ(chunks.Total(), 10u);
    std::vector<std::string> seen;
    const std::uint8_t* buffer = nullptr;
    for (std::uint64_t offset = 0; offset < chunks.Total(); offset += 4) {
        file_chunk chunk;
        ASSERT_TRUE(chunks.ChunkAt(offset, chunk));
        if (buffer == nullptr) buffer = chunk.data;
        EXPECT_EQ(chunk.data, buffer) << "a fresh buffer for chunk " << offset;
        seen.push_back(std::string(reinterpret_cast<const char*>(chunk.data), chunk.size) + (chunk.last ? "|" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "efgh", "ij|"}));

    // A file cut short under the upload is an error, not a shorter file.
    harness::WriteLocalFile(path, "abcdef");
    file_chunk chunk;
    EXPECT_FALSE(chunks.ChunkAt(4, chunk));
    EXPECT_FALSE(chunks.Failure().empty());

    OxelLib::http::staging_chunks missing(folder.path() + "/none", 4);
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.Failure(), "ENOENT");
}

// A session scripted send by send: what each send answers, and what the
// session says when asked where it stands.
class ScriptedSession final : public OxelLib::http::upload_session {
public:
    ScriptedSession(std::deque<chunk_reply> replies, std::deque<std::optional<std::uint64_t>> positions)
        : replies_(std::move(replies)), positions_(std::move(positions)) {}

    chunk_reply Send(const file_chunk& part) override {
        sent.push_back(std::to_string(part.offset) + "+" + std::to_string(part.size) +
                       std::string(reinterpret_cast<const char*>(part.data), part.size == 0 ? 0 : 1));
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

    std::vector<std::string> sent;  // "offset+size" and the part's first byte
    int asked = 0;

private:
    std::deque<chunk_reply> replies_;
    std::deque<std::optional<std::uint64_t>> positions_;
};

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
    const std::string bytes = "abcdefghij";
    file_chunk chunk;
    chunk.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    chunk.size = bytes.size();
    chunk.offset = 100;
    chunk.last = c.last;
    ScriptedSession session(c.replies, c.positions);

    EXPECT_EQ(OxelLib::http::SendChunkResuming(session, chunk, 4), c.expectedResult);

    EXPECT_EQ(session.sent, c.expectedSends);
}

const chunk_reply kAccepted{true, std::nullopt};
const chunk_reply kFailed{false, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumingSend,
    ::testing::Values(
        ResumeCase{"AcceptedAtOnce", false, {kAccepted}, {}, {"100+10a"}, true},
        ResumeCase{"ResumesWhereTheSessionStands", false, {kFailed, kAccepted}, {104}, {"100+10a", "104+6e"}, true},
        ResumeCase{"UnknownPositionSendsTheRestAgain", false, {kFailed, kFailed, kAccepted},
                   {103, std::nullopt}, {"100+10a", "103+7d", "103+7d"}, true},
        ResumeCase{"PositionFromTheRefusalItself", false, {chunk_reply{false, 107}, kAccepted}, {},
                   {"100+10a", "107+3h"}, true},
        ResumeCase{"SessionHoldingTheWholeChunkCompletesIt", false, {kFailed}, {110}, {"100+10a"}, true},
        // The last chunk finishes the file only with an accepted send, so
        // the session is finished by an empty one.
        ResumeCase{"LastChunkHeldWholeIsFinishedEmpty", true, {kFailed, kAccepted}, {110}, {"100+10a", "110+0"}, true},
        ResumeCase{"PositionOutsideTheChunkTellsNothing", false, {kFailed, kFailed, kAccepted}, {99, 111},
                   {"100+10a", "100+10a", "100+10a"}, true},
        ResumeCase{"ServiceThatLostBytesIsBelieved", false, {kFailed, kFailed, kAccepted}, {106, 102},
                   {"100+10a", "106+4g", "102+8c"}, true},
        ResumeCase{"RefusalForGoodEndsTheSends", false, {kFailed, chunk_reply{false, std::nullopt, true}, kAccepted},
                   {}, {"100+10a", "100+10a"}, false},
        ResumeCase{"FourFailedSendsGiveUp", false, {kFailed, kFailed, kFailed, kFailed, kAccepted}, {},
                   {"100+10a", "100+10a", "100+10a", "100+10a"}, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

}  // namespace
