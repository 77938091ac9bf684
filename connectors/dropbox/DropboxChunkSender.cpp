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
 * SendChunkResuming drives the sends of one chunk, at most 8. Each send goes
 * on a connection of its own with the current access token, and ends in one
 * of these outcomes:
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
 *             pauses of 1, 2, 4, ... seconds.
 *   throttled 429 (too_many_requests, too_many_write_operations) and 409
 *             too_many_write_operations: the wait the service names, within
 *             the throttling bound of the core; these waits use up no send.
 *             A throttle that outlasts the bound refuses.
 *   renewed   401: the token is renewed once and the part sent again.
 *   refused   any other answer: the service will not take the chunk, and
 *             sending it again cannot help.
 *
 * A finish whose answer was lost may have committed the file: when the next
 * finish meets a session that is closed or gone, the file's metadata decides
 * (a file of the whole size is there: done).
 *
 * A chunk that is not taken fails the write: the record is marked failed,
 * and its close finishes nothing, so the file the service held before
 * stays as it was.
 */

using OxelLib::http::chunk_reply;
using OxelLib::http::file_chunk;
using OxelLib::strings::UTF8toWstr;
using web::json::value;

namespace {

constexpr int kUploadSends = 8;
const wchar_t* const kOperation = L"uploading file";

chunk_reply Refused() {
    chunk_reply reply;
    reply.refused = true;
    return reply;
}

}  // namespace

bool DropboxStorage::SendChunk(ChunkedWriteFile& file, const file_chunk& chunk) {
    auto& record = dynamic_cast<DropboxUploadFile&>(file);
    if (record.SessionId().empty() && !StartUploadSession(record)) return false;
    DropboxChunkSender sender(*this, record, kUploadSends);
    return OxelLib::http::SendChunkResuming(sender, chunk, kUploadSends);
}

DropboxChunkSender::DropboxChunkSender(DropboxStorage& owner, DropboxUploadFile& record, int sends)
    : owner_(owner), record_(record), sends_(sends), throttle_(owner.ClientConfig().Throttle) {}

chunk_reply DropboxChunkSender::Send(const file_chunk& part) {
    const bool lastSend = ++sent_ >= sends_;
    if (pauseFirst_) {
        owner_.Pause(static_cast<double>(owner_.GetBackoffTime(static_cast<unsigned long>(failures_ - 1))));
        pauseFirst_ = false;
    }
    for (;;) {
        const OxelLib::http::result outcome = SendOnce(part);
        if (!outcome.Response) {
            if (part.last && OxelLib::http::IsLostAnswer(outcome)) finishAnswerLost_ = true;
            owner_.LogError(kOperation, outcome.ExceptionMessage, lastSend);
            return Retry();
        }
        web::http::http_response& answer = *outcome.Response;
        const auto decision = throttle_.Judge(answer);
        if (decision.kind != OxelLib::http::throttle_budget::step::none) {
            OxelLib::http::LogNotice(owner_.ClientConfig(),
                                     OxelLib::http::ThrottlingNotice(answer.status_code(), decision, throttle_));
            if (decision.kind == OxelLib::http::throttle_budget::step::exhausted) {
                owner_.LogFailure(kOperation, outcome);
                return Refused();
            }
            owner_.Pause(decision.seconds);
            continue;
        }
        const web::http::status_code status = answer.status_code();
        if (status == web::http::status_codes::OK) return chunk_reply{true, std::nullopt};
        if (status == web::http::status_codes::Unauthorized && !renewed_) {
            renewed_ = true;
            if (owner_.RenewToken()) continue;
        }
        if (OxelLib::http::IsRetriedStatus(status)) {
            owner_.LogError(kOperation, answer, lastSend);
            return Retry();
        }
        if (status == web::http::status_codes::Conflict) return AfterConflict(outcome, part, lastSend);
        owner_.LogFailure(kOperation, outcome);
        return Refused();
    }
}

chunk_reply DropboxChunkSender::Retry() {
    ++failures_;
    pauseFirst_ = true;
    return chunk_reply{};
}

chunk_reply DropboxChunkSender::AfterConflict(const OxelLib::http::result& outcome, const file_chunk& part,
                                              bool lastSend) {
    const value body = outcome.Json();
    const value error = body.is_object() && body.has_field("error") ? body.at("error") : value::null();
    std::uint64_t held = 0;
    if (CorrectOffset(error, held)) {
        if (lastSend) {
            owner_.LogMessage(std::wstring(kOperation) + L" failed: the upload session holds " +
                                  std::to_wstring(held) + L" bytes, not the " + std::to_wstring(part.offset) +
                                  L" it was sent from",
                              true);
            return Refused();
        }
        owner_.LogMessage(std::wstring(kOperation) + L": the upload session holds " + std::to_wstring(held) +
                              L" bytes, not " + std::to_wstring(part.offset),
                          false);
        return chunk_reply{false, held};
    }
    const std::string path = DropboxError::GetString(error);
    if (part.last && finishAnswerLost_ &&
        (path == DropboxErrorPath::kLookupFailed + "/closed" || path == DropboxErrorPath::kLookupFailed + "/not_found")) {
        return ConfirmCommit(part);
    }
    owner_.LogServiceError(kOperation, body);
    return Refused();
}

chunk_reply DropboxChunkSender::ConfirmCommit(const file_chunk& part) {
    CFileAttributes attributes;
    const std::uint64_t total = part.offset + part.size;
    const int read = owner_.Metadata(record_.Target(), attributes);
    const bool whole = CloudStorage::IsWholeFile(read, attributes, total);
    if (whole) {
        owner_.LogMessage(std::wstring(kOperation) + L": the answer to the finishing request was lost; the service " +
                              L"holds the file whole",
                          false);
        return chunk_reply{true, std::nullopt};
    }
    owner_.LogMessage(std::wstring(kOperation) + L" failed: the answer to the finishing request was lost, and the " +
                          L"service does not hold the file whole",
                      true);
    return Refused();
}

value DropboxChunkSender::Argument(const file_chunk& part) const {
    value cursor = value::object();
    cursor["session_id"] = value::string(record_.SessionId());
    cursor["offset"] = value::number(static_cast<std::uint64_t>(part.offset));
    value argument = value::object();
    argument["cursor"] = cursor;
    if (!part.last) {
        argument["close"] = value::boolean(false);
        return argument;
    }
    value commit = value::object();
    commit["path"] = value::string(record_.Target().path);
    commit["mode"] = value::string("overwrite");
    commit["autorename"] = value::boolean(false);
    argument["commit"] = commit;
    return argument;
}

OxelLib::http::result DropboxChunkSender::SendOnce(const file_chunk& part) {
    web::http::http_request request(web::http::methods::POST);
    SetRequestArgument(request, Argument(part));
    AddTargetHeaders(request, record_.Target());
    OxelLib::http::SetChunkBody(request, part);
    const std::string endpoint = part.last ? "upload_session/finish" : "upload_session/append_v2";
    return OxelLib::http::SendUpload(owner_.Addresses().content + endpoint, owner_.ClientConfig(),
                                     request, OxelLib::http::chunk_credentials::token);
}
