#include <limits>

#include "GoogleStorage.h"
#include "OxelLib/Strings.h"
#include "rest/ChunkResume.h"
#include "rest/Chunks.h"
#include "rest/UploadSessionEnd.h"

// Uploads go through a resumable session while the host writes.
//
// The core gathers the host's writes into chunks of 3 MiB and hands one on
// only once a further byte shows it is not the last, so the last chunk goes
// at the close knowing the file's size: short, full (a size that is a
// multiple of 3 MiB), or empty for an empty file, which is made with one
// multipart request instead.
//
// The session starts with the first chunk. A file of that name that the
// folder already holds (the folder is listed when the file is opened) is
// updated, not replaced: its old content stays until the session is
// complete, so an upload that fails leaves the last good copy, and no
// second file of the name appears.
//
// A chunk goes as "bytes F-L/*", the last as "bytes F-L/T". The service
// answers 308 with the "Range" it holds (it may hold less than was sent),
// 200 or 201 once the file is complete. After any other outcome the
// session is asked where it stands ("bytes */*"), and only the rest of
// the chunk goes again, at most four sends a chunk. Throttling answers are
// waited out on the way (the core's chunk send loop, SendChunkResuming).
// A session that has expired (404) is started anew while every byte sent so
// far is still at hand, which is only true for the first chunk; later, the
// upload fails and the host sends the file again.
//
// A chunk that fails for good fails the WriteFile (or the CloseFile) that
// sent it; the core then sends nothing more for the file, so the session is
// never completed with fewer bytes.

namespace http = OxelLib::http;
namespace json = OxelLib::json;

namespace {

constexpr int kChunkSends = 4;
constexpr int kSessionStarts = 2;
const char* const kBoundary = "delimiter";

// The "Range" of a 308: "bytes=0-N" means N + 1 bytes held.
std::optional<std::uint64_t> HeldBytes(const http::result& answer) {
    const std::string value = answer.Header("Range");
    // Absent (or empty): nothing held.
    if (value.empty()) return std::uint64_t{0};
    const auto dash = value.rfind('-');
    const std::string last = dash == std::string::npos ? std::string() : value.substr(dash + 1);
    const auto held = OxelLib::strings::ParseDecimal(last);
    // The last byte's offset; one that no count of bytes can follow is no
    // answer.
    if (!held || *held == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return *held + 1;
}

bool IsExpiredSession(http::status_code status) { return status == 404 || status == 410; }

std::wstring Shown(const GoogleUploadFileInfo& record) {
    return L"'" + OxelLib::strings::UTF8toWstr(record.RemotePath()) + L"'";
}

// Metadata and an empty content, as multipart/related with CR LF line ends.
std::string MultipartBody(const json::value& metadata) {
    const std::string delimiter = std::string("--") + kBoundary;
    return delimiter + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata.Serialize() + "\r\n" +
           delimiter + "\r\nContent-Type: application/octet-stream\r\n\r\n\r\n" + delimiter + "--";
}

}  // namespace

// One session as SendChunkResuming sees it.
class GoogleUploadSession final : public OxelLib::http::upload_session {
public:
    GoogleUploadSession(GoogleDriveStorage& owner, GoogleUploadFileInfo& record)
        : owner_(owner), record_(record) {}

    OxelLib::http::result Send(const OxelLib::http::file_chunk& part) override;
    OxelLib::http::chunk_reply Classify(const OxelLib::http::file_chunk& part, const OxelLib::http::result& outcome,
                                        bool lastSend) override;
    std::optional<std::uint64_t> Position() override;
    void GivenUp(const OxelLib::http::result& outcome) override { failure_ = outcome; }

    bool Expired() const { return expired_; }
    // The service's description of the complete file.
    const json::value& Completed() const { return completed_; }
    const OxelLib::http::result& LastFailure() const { return failure_; }

private:
    void Complete(const OxelLib::http::result& outcome) { completed_ = outcome.Json(); }

    GoogleDriveStorage& owner_;
    GoogleUploadFileInfo& record_;
    std::uint64_t sentEnd_ = 0;
    bool expired_ = false;
    json::value completed_;
    OxelLib::http::result failure_;
};

OxelLib::http::result GoogleUploadSession::Send(const OxelLib::http::file_chunk& part) {
    // Asking the position found the session expired: nothing goes to it.
    if (expired_) return {};
    sentEnd_ = part.offset + part.size;
    http::request request(http::methods::PUT);
    const std::optional<std::uint64_t> total =
        part.last ? std::optional<std::uint64_t>(part.offset + part.size) : std::nullopt;
    request.SetHeader("Content-Range", http::ContentRange(part.offset, part.size, total));
    if (part.size == 0) {
        request.SetTextBody(std::string(), "application/octet-stream");
    } else {
        request.SetChunkBody(part);
    }
    return OxelLib::http::SendUpload(record_.Url(), owner_.ClientConfig(), request,
                                     OxelLib::http::chunk_credentials::none);
}

OxelLib::http::chunk_reply GoogleUploadSession::Classify(const OxelLib::http::file_chunk& part,
                                                         const OxelLib::http::result& outcome, bool) {
    using OxelLib::http::chunk_answer;
    if (expired_) return {chunk_answer::refused};
    const auto status = outcome.StatusCode();
    if (status == http::status_codes::OK || status == http::status_codes::Created) {
        if (part.last) {
            Complete(outcome);
            return {chunk_answer::accepted};
        }
    } else if (status == http::status_codes::PermanentRedirect) {
        const auto held = HeldBytes(outcome);
        return {!part.last && held == sentEnd_ ? chunk_answer::accepted : chunk_answer::resend, held};
    } else if (IsExpiredSession(status)) {
        // A new session takes the chunk, where that can be (see below).
        expired_ = true;
        return {chunk_answer::refused};
    }
    // The body is left unread: if this send is the chunk's last, the
    // error line reads the service's words from it.
    failure_ = outcome;
    owner_.LogMessage(L"the chunk of " + Shown(record_) + L" from byte " + std::to_wstring(part.offset) +
                          (outcome.HasAnswer() ? L" was answered with status code " + std::to_wstring(status)
                                               : L" got no answer: " + outcome.ExceptionMessage) +
                          L"; asking the session where it stands",
                      false);
    return {};
}

std::optional<std::uint64_t> GoogleUploadSession::Position() {
    if (expired_) return std::nullopt;
    // No body: the request goes with "Content-Length: 0".
    http::request request(http::methods::PUT);
    request.SetHeader("Content-Range", "bytes */*");
    OxelLib::http::http_client client(record_.Url(), owner_.ClientConfig());
    const auto outcome = client.Send(request);
    const auto status = outcome.StatusCode();
    if (status == http::status_codes::PermanentRedirect) return HeldBytes(outcome);
    if (status == http::status_codes::OK || status == http::status_codes::Created) {
        Complete(outcome);
        return sentEnd_;
    }
    if (IsExpiredSession(status)) {
        expired_ = true;
    } else {
        owner_.LogFailure(L"asking the upload status", outcome, false);
    }
    return std::nullopt;
}

// An upload the host never closed (interrupted, or its write failed) is
// abandoned: its session is ended so that it holds nothing; the file keeps
// its earlier content either way. A guess: the Drive documentation names no
// way to end a resumable session; Google Cloud Storage documents a DELETE on
// the session address (answered 499) for it. Without it the session only
// expires (a week later).
void GoogleDriveStorage::CancelUnfinishedUploads() {
    for (const auto& [handle, file] : files_.Files) {
        const auto* upload = dynamic_cast<const GoogleUploadFileInfo*>(file.get());
        if (upload == nullptr || upload->Url().empty()) continue;
        OxelLib::http::EndUploadSession(upload->Url(), ClientConfig());
    }
}

GoogleDriveStorage::~GoogleDriveStorage() { CancelUnfinishedUploads(); }

void GoogleDriveStorage::CancelUpload(ChunkedWriteFile& record) {
    auto& upload = static_cast<GoogleUploadFileInfo&>(record);
    if (upload.Url().empty()) return;
    OxelLib::http::EndUploadSession(upload.Url(), ClientConfig());
    upload.SetUrl(std::string());
}

bool GoogleDriveStorage::SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) {
    auto& upload = static_cast<GoogleUploadFileInfo&>(record);
    if (chunk.last && chunk.offset == 0 && chunk.size == 0) return UploadEmptyFile(upload);
    return SendChunkInSession(upload, chunk);
}

bool GoogleDriveStorage::SendChunkInSession(GoogleUploadFileInfo& record, const OxelLib::http::file_chunk& chunk) {
    for (int starts = 0;;) {
        if (record.Url().empty()) {
            if (!StartUpload(record)) return false;
            ++starts;
        }
        GoogleUploadSession session(*this, record);
        OxelLib::http::chunk_loop loop;
        loop.sends = kChunkSends;
        if (OxelLib::http::SendChunkResuming(session, chunk, ClientConfig(), loop)) {
            if (chunk.last) RememberUpload(record, session.Completed());
            return true;
        }
        if (!session.Expired()) {
            const auto& failure = session.LastFailure();
            if (failure.HasAnswer() || !failure.ExceptionMessage.empty()) {
                LogFailure(L"uploading file", failure, true);
            } else {
                LogMessage(L"uploading file failed: the service did not take the bytes of " + Shown(record) +
                               L" from " + std::to_wstring(chunk.offset) + L" on in " +
                               std::to_wstring(kChunkSends) + L" sends",
                           true);
            }
            return false;
        }
        record.SetUrl(std::string());
        if (chunk.offset != 0) {
            LogMessage(L"uploading file failed: the upload session of " + Shown(record) + L" expired after " +
                           std::to_wstring(chunk.offset) +
                           L" bytes, which are no longer at hand; the file must be sent again",
                       true);
            return false;
        }
        if (starts >= kSessionStarts) {
            LogMessage(L"uploading file failed: the upload session of " + Shown(record) + L" expired " +
                           std::to_wstring(starts) + L" times",
                       true);
            return false;
        }
        LogMessage(L"the upload session of " + Shown(record) + L" expired; the file goes again in a new session",
                   false);
    }
}

// A new file is created in its folder; the file it replaces is updated.
http::address GoogleDriveStorage::UploadTarget(const std::optional<std::string>& replaced, const char* uploadType) {
    http::address target(replaced ? ItemPath(GoogleApi::kUploads, *replaced) : std::string(GoogleApi::kUploads));
    target.AppendEncodedQuery("uploadType", uploadType);
    target.AppendEncodedQuery("fields", GoogleApi::kItemFields);
    return target;
}

// An update keeps the file's name and folder as they are.
json::value GoogleDriveStorage::UploadMetadata(const GoogleUploadFileInfo& record,
                                                 const std::optional<std::string>& replaced) {
    json::value metadata = json::value::Object();
    if (!replaced) {
        metadata["name"] = json::value::String(record.Name());
        metadata["parents"] = json::value::Array({json::value::String(record.ParentId())});
    }
    return metadata;
}

bool GoogleDriveStorage::StartUpload(GoogleUploadFileInfo& record) {
    for (std::optional<std::string> replaced = ReplacedFile(record);;) {
        const http::address target = UploadTarget(replaced, "resumable");
        const json::value metadata = UploadMetadata(record, replaced);
        const auto outcome = SendToApi(replaced ? http::methods::PATCH : http::methods::POST, target, metadata);
        if (outcome.StatusCode() == http::status_codes::NotFound && replaced) {
            // Deleted meanwhile by someone else: the file is made anew.
            ForgetReplacedFile(record, *replaced);
            replaced.reset();
            continue;
        }
        if (outcome.StatusCode() != http::status_codes::OK) {
            LogFailure(L"creating file", outcome, true);
            return false;
        }
        const std::string location = outcome.Header("Location");
        if (location.empty()) {
            LogMessage(L"creating file failed: the service answered without the address of the upload session of " +
                           Shown(record),
                       true);
            return false;
        }
        record.SetUrl(location);
        return true;
    }
}

bool GoogleDriveStorage::UploadEmptyFile(GoogleUploadFileInfo& record) {
    for (std::optional<std::string> replaced = ReplacedFile(record);;) {
        const json::value metadata = UploadMetadata(record, replaced);
        http::request request(replaced ? http::methods::PATCH : http::methods::POST,
                              UploadTarget(replaced, "multipart"));
        auto client = MakeClient(GoogleApiBase());
        const auto body = std::make_shared<OxelLib::http::text_body_preparation>(
            MultipartBody(metadata), std::string("multipart/related; boundary=") + kBoundary);
        const auto outcome = client.Send(request, body);
        if (outcome.StatusCode() == http::status_codes::NotFound && replaced) {
            ForgetReplacedFile(record, *replaced);
            replaced.reset();
            continue;
        }
        if (outcome.StatusCode() != http::status_codes::OK) {
            LogFailure(L"creating empty file", outcome, true);
            return false;
        }
        RememberUpload(record, outcome.Json());
        return true;
    }
}

std::optional<std::string> GoogleDriveStorage::ReplacedFile(const GoogleUploadFileInfo& record) {
    GoogleFolder* folder = FindCachedFolder(root_, record.ParentParts());
    if (folder == nullptr || folder->id != record.ParentId()) return std::nullopt;
    const auto found = folder->files.find(record.Name());
    if (found == folder->files.end()) return std::nullopt;
    return found->second.id;
}

void GoogleDriveStorage::ForgetReplacedFile(const GoogleUploadFileInfo& record, const std::string& id) {
    GoogleFolder* folder = FindCachedFolder(root_, record.ParentParts());
    if (folder == nullptr) return;
    const auto found = folder->files.find(record.Name());
    if (found != folder->files.end() && found->second.id == id) folder->files.erase(found);
}

// The answer names the file as it is now; an answer that does not makes
// the folder listed again before its next use.
void GoogleDriveStorage::RememberUpload(const GoogleUploadFileInfo& record, const json::value& answer) {
    GoogleFolder* folder = FindCachedFolder(root_, record.ParentParts());
    if (folder == nullptr || folder->id != record.ParentId()) return;
    GoogleItem item;
    if (!ParseItem(answer, item) || item.folder) {
        folder->listed = false;
        return;
    }
    folder->files.insert_or_assign(record.Name(), GoogleFile(item.id, item.attributes));
}
