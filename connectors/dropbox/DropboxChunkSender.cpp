#include "DropboxChunkSender.h"

#include "DropboxArgument.h"
#include "DropboxErrors.h"
#include "OxelLib/Strings.h"
#include "rest/Chunks.h"
#include "rest/RetryStrategy.h"

/*
 * The chunks of an upload session.
 *
 * The host's writes gather in 5 MiB chunks (the core's chunk accumulator).
 * The first chunk opens the session ("upload_session/start", its argument
 * {"close": false}, no bytes); each full chunk goes with
 * "upload_session/append_v2", and the last one (short, full, or empty for an
 * empty file) with "upload_session/finish", which commits the file under its
 * path with mode "overwrite". Every request names the session and the offset
 * of its first byte, which is how many bytes the service holds.
 *
 * The core's chunk send loop (SendChunkResuming) drives the sends of one
 * chunk, at most 8. Each send goes on a connection of its own with the
 * current access token, and ends in one of these outcomes:
 *
 *   accepted  200.
 *   moved     409 incorrect_offset (or lookup_failed/incorrect_offset): the
 *             service says where the session stands. Inside the chunk the
 *             rest of it goes at once from there (an append whose answer was
 *             lost is done); outside it tells nothing we could resend, and
 *             the same part goes again, so a service that keeps naming an
 *             offset below or beyond the bytes at hand ends in failure once
 *             the sends are used up.
 *   retry     no answer, or 500, 502, 503, 504: the same part again after
 *             the loop's back-off of 1, 2, 4, ... seconds.
 *   throttled 429 (too_many_requests, too_many_write_operations) and 409
 *             too_many_write_operations: the loop waits as the service's
 *             throttle rule says, within the core's bound; these waits use
 *             up no send. A throttle that outlasts the bound refuses.
 *   renewed   401: the loop renews the token once and sends the part again.
 *   ended     409 lookup_failed/closed or not_found on a finish: after a
 *             finish whose answer was lost the file may be committed, and
 *             the file's metadata decides (a file of the whole size is
 *             there: done); otherwise a refusal.
 *   refused   any other answer: the service will not take the chunk, and
 *             sending it again cannot help.
 *
 * A chunk that is not taken fails the write: the record is marked failed,
 * and its close finishes nothing, so the file the service held before
 * stays as it was.
 */

namespace http = OxelLib::http;
using http::chunk_answer;
using http::chunk_reply;
using http::file_chunk;
using OxelLib::json::value;
using OxelLib::strings::UTF8toWstr;

namespace {

constexpr int kUploadSends = 8;
const wchar_t* const kOperation = L"uploading file";

}  // namespace

bool DropboxStorage::SendChunk(ChunkedWriteFile& file, const file_chunk& chunk) {
    auto& record = dynamic_cast<DropboxUploadFile&>(file);
    if (record.SessionId().empty() && !StartUploadSession(record)) return false;
    DropboxChunkSender sender(*this, record);
    http::chunk_loop loop;
    loop.sends = kUploadSends;
    loop.renewToken = [this] { return RenewToken(); };
    return http::SendChunkResuming(sender, chunk, ClientConfig(), loop);
}

chunk_reply DropboxChunkSender::Classify(const file_chunk& part, const http::result& outcome, bool lastSend) {
    if (!outcome.HasAnswer()) {
        owner_.LogError(kOperation, outcome.ExceptionMessage, lastSend);
        return {chunk_answer::resend_after_back_off};
    }
    const http::status_code status = outcome.StatusCode();
    if (status == http::status_codes::OK) return {chunk_answer::accepted};
    if (status == http::status_codes::Unauthorized) return {chunk_answer::sign_in_refused};
    if (http::IsRetriedStatus(status)) {
        owner_.LogError(kOperation, outcome, lastSend);
        return {chunk_answer::resend_after_back_off};
    }
    if (status == http::status_codes::Conflict) return AfterConflict(outcome, part, lastSend);
    owner_.LogFailure(kOperation, outcome);
    return {chunk_answer::refused};
}

void DropboxChunkSender::GivenUp(const http::result& outcome) { owner_.LogFailure(kOperation, outcome); }

chunk_reply DropboxChunkSender::AfterConflict(const http::result& outcome, const file_chunk& part,
                                              bool lastSend) {
    const value body = outcome.Json();
    const value error = body.IsObject() && body.Has("error") ? body.At("error") : value();
    std::uint64_t held = 0;
    if (CorrectOffset(error, held)) {
        if (lastSend) {
            owner_.LogMessage(std::wstring(kOperation) + L" failed: the upload session holds " +
                                  std::to_wstring(held) + L" bytes, not the " + std::to_wstring(part.offset) +
                                  L" it was sent from",
                              true);
            return {chunk_answer::refused};
        }
        owner_.LogMessage(std::wstring(kOperation) + L": the upload session holds " + std::to_wstring(held) +
                              L" bytes, not " + std::to_wstring(part.offset),
                          false);
        return {chunk_answer::resend, held};
    }
    const std::string path = DropboxError::GetString(error);
    if (part.last &&
        (path == DropboxErrorPath::kLookupFailed + "/closed" || path == DropboxErrorPath::kLookupFailed + "/not_found")) {
        return {chunk_answer::ended};
    }
    owner_.LogServiceError(kOperation, body);
    return {chunk_answer::refused};
}

bool DropboxChunkSender::HoldsWholeFile(std::uint64_t total) {
    CFileAttributes attributes;
    const int read = owner_.Metadata(record_.Target(), attributes);
    const bool whole = CloudStorage::IsWholeFile(read, attributes, total);
    if (whole) {
        owner_.LogMessage(std::wstring(kOperation) + L": the answer to the finishing request was lost; the service " +
                              L"holds the file whole",
                          false);
        return true;
    }
    owner_.LogMessage(std::wstring(kOperation) + L" failed: the answer to the finishing request was lost, and the " +
                          L"service does not hold the file whole",
                      true);
    return false;
}

value DropboxChunkSender::Argument(const file_chunk& part) const {
    value cursor = value::Object();
    cursor["session_id"] = value::String(record_.SessionId());
    cursor["offset"] = value::Number(part.offset);
    value argument = value::Object();
    argument["cursor"] = cursor;
    if (!part.last) {
        argument["close"] = value::Boolean(false);
        return argument;
    }
    value commit = value::Object();
    commit["path"] = value::String(record_.Target().path);
    commit["mode"] = value::String("overwrite");
    commit["autorename"] = value::Boolean(false);
    argument["commit"] = commit;
    return argument;
}

http::result DropboxChunkSender::Send(const file_chunk& part) {
    http::request request(http::methods::POST);
    SetRequestArgument(request, Argument(part));
    AddTargetHeaders(request, record_.Target());
    request.SetChunkBody(part);
    const std::string endpoint = part.last ? "upload_session/finish" : "upload_session/append_v2";
    return http::SendUpload(owner_.Addresses().content + endpoint, owner_.ClientConfig(), request,
                            http::chunk_credentials::token);
}
