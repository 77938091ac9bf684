#include <algorithm>
#include <fstream>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "OxelLib/Filesystem.h"
#include "OxelLib/Strings.h"
#include "YandexStorage.h"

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
 * line came back) means the service has every byte and may still be
 * assembling the file: the pass then polls the operation status, without a
 * limit, until it says success (accepted) or anything else (restart while
 * the budget lasts, else abort).
 *
 * The staging file is deleted at the end of every pass; the record's
 * destructor deletes it too, should a pass end early.
 */

namespace http = web::http;

namespace {

constexpr std::uint64_t kChunkLength = 3u << 20;
constexpr int kRetryBudget = 7;
constexpr std::int16_t kLastAttempt = 7;

// How the SDK here reports an answer that never came to a request it sent
// in full: the status line could not be read (the connection closed, or the
// time-out closed it). Writing the request would have failed earlier, with
// another text.
bool IsLostAnswer(const std::wstring& failure) {
    static const std::wstring kMarker = L"Failed to read HTTP status line";
    return failure.compare(0, kMarker.size(), kMarker) == 0;
}

}  // namespace

class YandexChunkedPass {
public:
    YandexChunkedPass(PluginImplementation& owner, YandexUploadFileInfo& record, std::int16_t attempt)
        : owner_(owner), record_(record), attempt_(attempt) {}

    int Run();

private:
    enum class outcome { accepted, resend, fallback, restart, abort };

    outcome SendChunk();
    outcome JudgeAnswer(const http::http_response& response);
    outcome AfterTransportFailure(const std::wstring& failure);
    outcome AwaitProcessing();
    outcome Consult();
    bool ReadChunk();
    bool LogAsError() const { return budget_ == 0 || attempt_ == kLastAttempt; }
    int EndPass();

    PluginImplementation& owner_;
    YandexUploadFileInfo& record_;
    const std::int16_t attempt_;
    YandexUploadLink link_;
    std::uint64_t total_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint64_t offset_ = 0;
    int budget_ = kRetryBudget;
    std::vector<unsigned char> chunk_;
    std::ifstream input_;
};

int PluginImplementation::UploadFileChunked(YandexUploadFileInfo* record, std::int16_t attempt) {
    return YandexChunkedPass(*this, *record, attempt).Run();
}

int YandexChunkedPass::Run() {
    link_ = owner_.GetUploadUrl(record_.RemotePath());
    if (link_.href.empty()) return Result::Failure;
    total_ = boost::filesystem::file_size(record_.TempPath());
    remaining_ = total_;
    input_.open(record_.TempPath(), std::ios::binary);
    if (!ReadChunk()) return EndPass();
    while (remaining_ > 0) {
        switch (SendChunk()) {
            case outcome::accepted:
                remaining_ -= chunk_.size();
                offset_ += chunk_.size();
                budget_ = kRetryBudget;
                if (!ReadChunk()) return EndPass();
                break;
            case outcome::resend:
                break;
            case outcome::fallback:
                input_.close();
                return owner_.UploadFile(&record_);
            case outcome::restart:
                if (attempt_ == kLastAttempt) return EndPass();
                input_.close();
                return owner_.UploadFileChunked(&record_, static_cast<std::int16_t>(attempt_ + 1));
            case outcome::abort:
                return EndPass();
        }
    }
    return EndPass();
}

bool YandexChunkedPass::ReadChunk() {
    chunk_.resize(static_cast<std::size_t>(std::min(remaining_, kChunkLength)));
    if (chunk_.empty()) return true;
    input_.read(reinterpret_cast<char*>(chunk_.data()), static_cast<std::streamsize>(chunk_.size()));
    if (input_.gcount() == static_cast<std::streamsize>(chunk_.size())) return true;
    owner_.LogMessage(L"chunked file uploading failed: cannot read the staging file '" +
                          OxelLib::strings::UTF8toWstr(record_.TempPath()) + L"'",
                      true);
    return false;
}

int YandexChunkedPass::EndPass() {
    input_.close();
    OxelLib::filesystem::SafeDeleteFile(record_.TempPath().c_str());
    return remaining_ == 0 ? Result::Success : Result::Failure;
}

YandexChunkedPass::outcome YandexChunkedPass::SendChunk() {
    const std::uint64_t last = offset_ + chunk_.size() - 1;
    http::http_request request(http::methods::PUT);
    request.headers().add(http::header_names::content_range, "bytes " + std::to_string(offset_) + "-" +
                                                                 std::to_string(last) + "/" +
                                                                 std::to_string(total_));
    request.set_body(chunk_);
    // A fresh client, so a fresh connection, for every chunk: on a pooled
    // connection the SDK silently re-sends a request whose answer was lost,
    // and the lost-answer rule below would never see the loss.
    http::client::http_client client(web::uri(link_.href), owner_.ClientConfig());
    try {
        return JudgeAnswer(client.request(request).get());
    } catch (const std::exception& e) {
        const std::wstring failure = OxelLib::strings::UTF8toWstr(e.what());
        owner_.LogError(L"chunked file uploading", failure, LogAsError());
        return AfterTransportFailure(failure);
    }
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

YandexChunkedPass::outcome YandexChunkedPass::AfterTransportFailure(const std::wstring& failure) {
    const bool lastChunk = remaining_ == chunk_.size();
    return IsLostAnswer(failure) && lastChunk ? AwaitProcessing() : Consult();
}

YandexChunkedPass::outcome YandexChunkedPass::AwaitProcessing() {
    owner_.LogMessage(L"the file has been fully uploaded, but cloud service is still processing the file...", false);
    owner_.Pause(static_cast<double>(owner_.GetBackoffTime(0)));
    int status = owner_.GetOperationStatus(link_.operationId);
    for (unsigned long poll = 1; status == YandexOperation::InProgress; ++poll) {
        owner_.LogMessage(L"cloud service is still processing the file...", false);
        owner_.Pause(static_cast<double>(owner_.GetBackoffTime(poll)));
        status = owner_.GetOperationStatus(link_.operationId);
    }
    if (status == YandexOperation::Succeeded) {
        owner_.LogMessage(L"the file has been processed successfully.", false);
        return outcome::accepted;
    }
    if (budget_ > 0) {
        owner_.LogMessage(L"the file processing failed. The file will be uploaded again.", false);
        return outcome::restart;
    }
    owner_.LogMessage(L"the file processing failed.", true);
    return outcome::abort;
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
