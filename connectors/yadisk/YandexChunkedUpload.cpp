#include <chrono>
#include <optional>

#include "OxelLib/Strings.h"
#include "YandexStorage.h"
#include "rest/StagingChunks.h"

/*
 * One pass of the chunked upload of a staging file.
 *
 * The pass asks for an upload link (a URL and the service's operation id),
 * then sends the file in chunks of 3 MiB, each a PUT with "Content-Range:
 * bytes first-last/total". Every send ends in one of these outcomes:
 *
 *   accepted  200, 201, 202, or the operation status says the upload
 *             succeeded: the next chunk follows with a fresh retry budget.
 *   fallback  400: the service will not take ranges; the whole file goes in
 *             one request (UploadFile), whose result ends the pass.
 *   restart   412, or the operation failed or is unknown: a complete new
 *             pass with a new link (at most 7 restarts; then abort).
 *   abort     500 or 507 (out of space), or a chunk that stays in progress
 *             after its 7 resends: the pass fails.
 *   consult   any other status or a transport failure: the operation status
 *             decides; still in progress means wait and send the chunk again
 *             while the budget lasts.
 *
 * A lost answer to the last chunk (the request went out whole and no status
 * line came back) means the service may have every byte and still be
 * assembling the file: the pass then polls the operation status until it
 * says success (accepted) or anything else (restart while the budget lasts,
 * else abort). A service that never stored the chunk says "in progress" for
 * ever, so the polls are bounded in number and time; a wait that runs out
 * counts as failed processing.
 *
 * Each chunk is sent once (see SendUpload).
 * The staging file is deleted at the end of every pass; the record's
 * destructor deletes it too, should a pass end early.
 */

namespace http = web::http;

namespace {

constexpr std::size_t kChunkLength = 3u << 20;
constexpr int kRetryBudget = 7;
constexpr std::int16_t kLastAttempt = 7;
// Polls after a lost answer: 2, 4, ... 128, 128, ... seconds apart, at most
// this many, and no longer than this in all (before the pause scale).
constexpr unsigned long kProcessingPolls = 10;
constexpr std::chrono::seconds kProcessingWait{20 * 60};

}  // namespace

class YandexChunkedPass {
public:
    YandexChunkedPass(YandexDiskStorage& owner, YandexUploadFileInfo& record, std::int16_t attempt)
        : owner_(owner), record_(record), attempt_(attempt), chunks_(record.TempPath(), kChunkLength, owner.StopFlag()) {}

    // The pass's result, or nothing when a new pass must start over.
    std::optional<int> Run();

private:
    enum class outcome { accepted, resend, fallback, restart, abort };

    outcome SendChunk();
    outcome JudgeAnswer(const http::http_response& response);
    outcome AfterTransportFailure(const OxelLib::http::result& failure);
    outcome AwaitProcessing();
    bool ProcessingWaitIsOver(unsigned long polls, std::chrono::steady_clock::time_point start) const;
    outcome Consult();
    bool ReadChunk();
    void LogStagingFailure(const wchar_t* what) const;
    bool LogAsError() const { return budget_ == 0 || attempt_ == kLastAttempt; }
    int EndPass();

    YandexDiskStorage& owner_;
    YandexUploadFileInfo& record_;
    const std::int16_t attempt_;
    YandexUploadLink link_;
    OxelLib::http::staging_chunks chunks_;
    OxelLib::http::file_chunk chunk_;
    std::uint64_t remaining_ = 0;
    int budget_ = kRetryBudget;
};

int YandexDiskStorage::UploadFileChunked(YandexUploadFileInfo* record) {
    // Bounded: the last attempt's pass never asks for another.
    for (std::int16_t attempt = 0;; ++attempt) {
        const std::optional<int> result = YandexChunkedPass(*this, *record, attempt).Run();
        if (result) return *result;
    }
}

std::optional<int> YandexChunkedPass::Run() {
    link_ = owner_.GetUploadUrl(record_.RemotePath());
    if (link_.href.empty()) return Result::Failure;
    if (!chunks_.Open()) {
        LogStagingFailure(L"open");
        record_.DeleteStagingFile();
        return Result::Failure;
    }
    remaining_ = chunks_.Total();
    if (!ReadChunk()) return EndPass();
    while (remaining_ > 0) {
        switch (SendChunk()) {
            case outcome::accepted:
                remaining_ -= chunk_.size;
                budget_ = kRetryBudget;
                if (remaining_ > 0 && !ReadChunk()) return EndPass();
                break;
            case outcome::resend:
                break;
            case outcome::fallback:
                chunks_.Close();
                return owner_.UploadFile(&record_);
            case outcome::restart:
                if (attempt_ == kLastAttempt) return EndPass();
                // The next pass reads the file again; this one lets go of its chunk.
                chunks_.Close();
                return std::nullopt;
            case outcome::abort:
                return EndPass();
        }
    }
    return EndPass();
}

bool YandexChunkedPass::ReadChunk() {
    if (chunks_.ChunkAt(chunks_.Total() - remaining_, chunk_)) return true;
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

int YandexChunkedPass::EndPass() {
    chunks_.Close();
    record_.DeleteStagingFile();
    return remaining_ == 0 ? Result::Success : Result::Failure;
}

YandexChunkedPass::outcome YandexChunkedPass::SendChunk() {
    http::http_request request(http::methods::PUT);
    request.headers().add(http::header_names::content_range,
                          OxelLib::http::ContentRange(chunk_.offset, chunk_.size, chunks_.Total()));
    OxelLib::http::SetChunkBody(request, chunk_);
    const auto outcome = OxelLib::http::SendUpload(link_.href, owner_.ClientConfig(), request,
                                                   OxelLib::http::chunk_credentials::none);
    if (outcome.Response) return JudgeAnswer(*outcome.Response);
    owner_.LogError(L"chunked file uploading", outcome.ExceptionMessage, LogAsError());
    return AfterTransportFailure(outcome);
}

YandexChunkedPass::outcome YandexChunkedPass::JudgeAnswer(const http::http_response& response) {
    switch (response.status_code()) {
        case http::status_codes::OK:
        case http::status_codes::Created:
        case http::status_codes::Accepted:
            return outcome::accepted;
        case http::status_codes::BadRequest:
            owner_.LogError(L"chunked file uploading", response, LogAsError());
            return outcome::fallback;
        case http::status_codes::PreconditionFailed:
        // The uploader no longer knows the link (it lives about 30 minutes;
        // what an expired one answers is not documented, 404 is our
        // guess): sending to it again cannot help, a new link can.
        case http::status_codes::NotFound:
            owner_.LogError(L"chunked file uploading", response, LogAsError());
            return outcome::restart;
        case http::status_codes::InternalError:
        case 507:
            owner_.LogError(L"chunked file uploading", L"Insufficient Storage.", true);
            return outcome::abort;
        default:
            owner_.LogError(L"chunked file uploading", response, LogAsError());
            return Consult();
    }
}

YandexChunkedPass::outcome YandexChunkedPass::AfterTransportFailure(const OxelLib::http::result& failure) {
    return OxelLib::http::IsLostAnswer(failure) && chunk_.last ? AwaitProcessing() : Consult();
}

YandexChunkedPass::outcome YandexChunkedPass::AwaitProcessing() {
    owner_.LogMessage(L"the file has been fully uploaded, but cloud service is still processing the file...", false);
    const auto start = std::chrono::steady_clock::now();
    owner_.Pause(static_cast<double>(owner_.GetBackoffTime(0)));
    int status = owner_.GetOperationStatus(link_.operationId);
    unsigned long polls = 1;
    for (; status == YandexOperation::InProgress && !ProcessingWaitIsOver(polls, start); ++polls) {
        owner_.LogMessage(L"cloud service is still processing the file...", false);
        owner_.Pause(static_cast<double>(owner_.GetBackoffTime(polls)));
        status = owner_.GetOperationStatus(link_.operationId);
    }
    if (status == YandexOperation::Succeeded) {
        owner_.LogMessage(L"the file has been processed successfully.", false);
        return outcome::accepted;
    }
    if (status == YandexOperation::InProgress) {
        owner_.LogMessage(L"cloud service did not finish processing the file after " + std::to_wstring(polls) +
                              L" status requests.",
                          false);
    }
    if (budget_ > 0) {
        owner_.LogMessage(L"the file processing failed. The file will be uploaded again.", false);
        return outcome::restart;
    }
    owner_.LogMessage(L"the file processing failed.", true);
    return outcome::abort;
}

bool YandexChunkedPass::ProcessingWaitIsOver(unsigned long polls, std::chrono::steady_clock::time_point start) const {
    if (polls >= kProcessingPolls) return true;
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    return waited.count() >= static_cast<double>(kProcessingWait.count()) * OxelLib::PauseScale();
}

YandexChunkedPass::outcome YandexChunkedPass::Consult() {
    switch (owner_.GetOperationStatus(link_.operationId)) {
        case YandexOperation::Succeeded:
            return outcome::accepted;
        case YandexOperation::InProgress: {
            if (budget_ == 0) return outcome::abort;
            const unsigned long wait = owner_.GetBackoffTime(static_cast<unsigned long>(kRetryBudget - budget_));
            --budget_;
            owner_.Pause(static_cast<double>(wait));
            return outcome::resend;
        }
        default:
            return outcome::restart;
    }
}
