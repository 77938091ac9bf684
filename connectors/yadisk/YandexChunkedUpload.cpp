#include <chrono>
#include <optional>

#include "OxelLib/Strings.h"
#include "YandexStorage.h"
#include "rest/ChunkResume.h"
#include "rest/StagingChunks.h"

/*
 * One pass of the chunked upload of a staging file.
 *
 * The pass asks for an upload link (a URL and the service's operation id),
 * then sends the file in chunks of 3 MiB, each a PUT with "Content-Range:
 * bytes first-last/total" and no token. The core's chunk send loop
 * (SendChunkResuming) drives the sends of one chunk, as many as the
 * configured trials; throttling answers (429, 503 with "Retry-After") are
 * waited out there with the core's notice and use up no send. Every other
 * answer ends in one of these outcomes:
 *
 *   accepted  200, 201, 202, or the operation status says the upload
 *             succeeded: the next chunk follows with fresh sends.
 *   fallback  400: the service will not take ranges; the whole file goes in
 *             one request (UploadFile), whose result ends the pass.
 *   restart   412, 404, or the operation failed or is unknown: a complete
 *             new pass with a new link (at most 7 restarts; then abort).
 *   abort     500 or 507 (out of space), or a chunk that stays in progress
 *             through all its sends: the pass fails.
 *   consult   any other status or a transport failure: the operation status
 *             decides; still in progress means the loop's back-off (1, 2,
 *             4, ... s) and the chunk again while sends are left.
 *
 * A lost answer to the last chunk (the request went out whole and no status
 * line came back) means the service may have every byte and still be
 * assembling the file: the loop's lost-answer confirmation (HoldsWholeFile)
 * then polls the operation status until it says success (accepted) or
 * anything else (restart while sends are left, else abort). A service that
 * never stored the chunk says "in progress" for ever, so the polls are
 * bounded in number and time; a wait that runs out counts as failed
 * processing.
 *
 * The upload link takes no part again after an answer, so the loop never
 * asks where the upload stands: a chunk goes again whole.
 * The staging file is deleted at the end of every pass; the record's
 * destructor deletes it too, should a pass end early.
 */

namespace http = OxelLib::http;
using OxelLib::http::chunk_answer;
using OxelLib::http::chunk_reply;
using OxelLib::http::file_chunk;

namespace {

constexpr std::size_t kChunkLength = 3u << 20;
constexpr std::int16_t kLastAttempt = 7;
const wchar_t* const kOperation = L"chunked file uploading";
// Polls after a lost answer: 2, 4, ... 128, 128, ... seconds apart, at most
// this many, and no longer than this in all (before the pause scale).
constexpr unsigned long kProcessingPolls = 10;
constexpr std::chrono::seconds kProcessingWait{20 * 60};

}  // namespace

// The sends to one upload link, as the chunk send loop sees them.
class YandexUploadSession final : public OxelLib::http::upload_session {
public:
    // What the pass does once a chunk is not taken.
    enum class after_failure { abort, fallback, restart };

    YandexUploadSession(YandexDiskStorage& owner, const YandexUploadLink& link, std::uint64_t total, bool lastPass)
        : owner_(owner), link_(link), total_(total), lastPass_(lastPass) {}

    OxelLib::http::result Send(const file_chunk& part) override;
    chunk_reply Classify(const file_chunk& part, const OxelLib::http::result& outcome, bool lastSend) override;
    std::optional<std::uint64_t> Position() override { return std::nullopt; }
    bool HoldsWholeFile(std::uint64_t total) override;
    void GivenUp(const OxelLib::http::result& outcome) override { owner_.LogFailure(kOperation, outcome, true); }

    after_failure AfterFailure() const { return after_; }

private:
    chunk_reply JudgeAnswer(const OxelLib::http::result& outcome);
    chunk_reply Consult();
    chunk_reply Restart();
    bool ProcessingWaitIsOver(unsigned long polls, std::chrono::steady_clock::time_point start) const;
    // The chunk's last send, or the last pass: a failure is the error then.
    bool LogAsError() const { return lastSend_ || lastPass_; }

    YandexDiskStorage& owner_;
    const YandexUploadLink& link_;
    const std::uint64_t total_;
    const bool lastPass_;
    bool lastSend_ = false;
    after_failure after_ = after_failure::abort;
};

OxelLib::http::result YandexUploadSession::Send(const file_chunk& part) {
    http::request request(http::methods::PUT);
    request.SetHeader("Content-Range", http::ContentRange(part.offset, part.size, total_));
    request.SetChunkBody(part);
    return OxelLib::http::SendUpload(link_.href, owner_.ClientConfig(), request,
                                     OxelLib::http::chunk_credentials::none);
}

chunk_reply YandexUploadSession::Classify(const file_chunk& part, const OxelLib::http::result& outcome,
                                          bool lastSend) {
    lastSend_ = lastSend;
    if (outcome.HasAnswer()) return JudgeAnswer(outcome);
    owner_.LogError(kOperation, outcome.ExceptionMessage, LogAsError());
    // Sent whole without an answer: the loop asks HoldsWholeFile.
    if (part.last && OxelLib::http::IsLostAnswer(outcome)) return {chunk_answer::ended};
    return Consult();
}

chunk_reply YandexUploadSession::JudgeAnswer(const OxelLib::http::result& outcome) {
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::Created:
        case http::status_codes::Accepted:
            return {chunk_answer::accepted};
        case http::status_codes::BadRequest:
            owner_.LogError(kOperation, outcome, LogAsError());
            after_ = after_failure::fallback;
            return {chunk_answer::refused};
        case http::status_codes::PreconditionFailed:
        // The uploader no longer knows the link (it lives about 30 minutes;
        // what an expired one answers is not documented, 404 is our
        // guess): sending to it again cannot help, a new link can.
        case http::status_codes::NotFound:
            owner_.LogError(kOperation, outcome, LogAsError());
            return Restart();
        case http::status_codes::InternalError:
            owner_.LogError(kOperation, outcome, true);
            return {chunk_answer::refused};
        case 507:
            owner_.LogError(kOperation, L"Insufficient Storage.", true);
            return {chunk_answer::refused};
        default:
            owner_.LogError(kOperation, outcome, LogAsError());
            return Consult();
    }
}

chunk_reply YandexUploadSession::Consult() {
    switch (owner_.GetOperationStatus(link_.operationId)) {
        case YandexOperation::Succeeded:
            return {chunk_answer::accepted};
        case YandexOperation::InProgress:
            // After the chunk's last send the loop gives it up: abort.
            return {chunk_answer::resend_after_back_off};
        default:
            return Restart();
    }
}

chunk_reply YandexUploadSession::Restart() {
    after_ = after_failure::restart;
    return {chunk_answer::refused};
}

bool YandexUploadSession::HoldsWholeFile(std::uint64_t) {
    owner_.LogMessage(L"the file has been fully uploaded, but cloud service is still processing the file...", false);
    const auto start = std::chrono::steady_clock::now();
    // A stop ends the polls; the pass then fails.
    if (!owner_.Pause(static_cast<double>(owner_.GetBackoffTime(0)))) return false;
    int status = owner_.GetOperationStatus(link_.operationId);
    unsigned long polls = 1;
    for (; status == YandexOperation::InProgress && !ProcessingWaitIsOver(polls, start); ++polls) {
        owner_.LogMessage(L"cloud service is still processing the file...", false);
        if (!owner_.Pause(static_cast<double>(owner_.GetBackoffTime(polls)))) return false;
        status = owner_.GetOperationStatus(link_.operationId);
    }
    if (status == YandexOperation::Succeeded) {
        owner_.LogMessage(L"the file has been processed successfully.", false);
        return true;
    }
    if (status == YandexOperation::InProgress) {
        owner_.LogMessage(L"cloud service did not finish processing the file after " + std::to_wstring(polls) +
                              L" status requests.",
                          false);
    }
    if (!lastSend_) {
        owner_.LogMessage(L"the file processing failed. The file will be uploaded again.", false);
        after_ = after_failure::restart;
        return false;
    }
    owner_.LogMessage(L"the file processing failed.", true);
    return false;
}

bool YandexUploadSession::ProcessingWaitIsOver(unsigned long polls,
                                               std::chrono::steady_clock::time_point start) const {
    if (polls >= kProcessingPolls) return true;
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    return waited.count() >= static_cast<double>(kProcessingWait.count()) * OxelLib::PauseScale();
}

class YandexChunkedPass {
public:
    YandexChunkedPass(YandexDiskStorage& owner, YandexUploadFileInfo& record, std::int16_t attempt)
        : owner_(owner), record_(record), attempt_(attempt), chunks_(record.TempPath(), kChunkLength, owner.StopFlag()) {}

    // The pass's result, or nothing when a new pass must start over.
    std::optional<int> Run();

private:
    bool ReadChunk(std::uint64_t offset);
    void LogStagingFailure(const wchar_t* what) const;
    int EndPass(bool complete);
    OxelLib::http::chunk_loop Loop() const;

    YandexDiskStorage& owner_;
    YandexUploadFileInfo& record_;
    const std::int16_t attempt_;
    OxelLib::http::staging_chunks chunks_;
    file_chunk chunk_;
};

int YandexDiskStorage::UploadFileChunked(YandexUploadFileInfo* record) {
    // Bounded: the last attempt's pass never asks for another.
    for (std::int16_t attempt = 0;; ++attempt) {
        const std::optional<int> result = YandexChunkedPass(*this, *record, attempt).Run();
        if (result) return *result;
    }
}

std::optional<int> YandexChunkedPass::Run() {
    const YandexUploadLink link = owner_.GetUploadUrl(record_.RemotePath());
    if (link.href.empty()) return Result::Failure;
    if (!chunks_.Open()) {
        LogStagingFailure(L"open");
        record_.DeleteStagingFile();
        return Result::Failure;
    }
    YandexUploadSession session(owner_, link, chunks_.Total(), attempt_ == kLastAttempt);
    const OxelLib::http::chunk_loop loop = Loop();
    for (std::uint64_t offset = 0; offset < chunks_.Total(); offset += chunk_.size) {
        if (!ReadChunk(offset)) return EndPass(false);
        if (OxelLib::http::SendChunkResuming(session, chunk_, owner_.ClientConfig(), loop)) continue;
        switch (session.AfterFailure()) {
            case YandexUploadSession::after_failure::fallback:
                chunks_.Close();
                return owner_.UploadFile(&record_);
            case YandexUploadSession::after_failure::restart:
                if (attempt_ == kLastAttempt) return EndPass(false);
                // The next pass reads the file again; this one lets go of its chunk.
                chunks_.Close();
                return std::nullopt;
            case YandexUploadSession::after_failure::abort:
                return EndPass(false);
        }
    }
    return EndPass(true);
}

// The link carries no token: nothing to renew.
OxelLib::http::chunk_loop YandexChunkedPass::Loop() const {
    OxelLib::http::chunk_loop loop;
    const auto& strategy = owner_.ClientConfig().RetryStrategy;
    loop.sends = strategy ? static_cast<int>(strategy->GetTrialsCount()) : 1;
    return loop;
}

bool YandexChunkedPass::ReadChunk(std::uint64_t offset) {
    if (chunks_.ChunkAt(offset, chunk_)) return true;
    // Stopped: the upload link expires unused; the earlier file stays.
    if (!chunks_.Stopped()) LogStagingFailure(L"read");
    return false;
}

void YandexChunkedPass::LogStagingFailure(const wchar_t* what) const {
    owner_.LogMessage(L"chunked file uploading failed: cannot " + std::wstring(what) + L" the staging file '" +
                          OxelLib::strings::UTF8toWstr(record_.TempPath()) + L"'. Error: " +
                          OxelLib::strings::UTF8toWstr(chunks_.Failure()) + L".",
                      true);
}

int YandexChunkedPass::EndPass(bool complete) {
    chunks_.Close();
    record_.DeleteStagingFile();
    return complete ? Result::Success : Result::Failure;
}
