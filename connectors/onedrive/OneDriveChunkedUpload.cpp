#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "rest/ChunkResume.h"
#include "rest/StagingChunks.h"
#include "rest/UploadSessionEnd.h"

/*
 * The upload of a staging file through an upload session.
 *
 * The pass asks for a session (its address is handed out by the service and
 * used as given, without the token), then sends the file in fragments of
 * 19 x 320 KiB, each a PUT with "Content-Range: bytes first-last/total".
 * The service documents that every fragment but the last must be a multiple
 * of 320 KiB, or large uploads fail after the last byte.
 *
 * A fragment is sent at most four times. After a failed send the session
 * says which byte it expects next ("nextExpectedRanges"), and only the rest
 * of the fragment goes again, so that fragments after it still start on the
 * 320 KiB grid; a position outside the fragment tells nothing. Throttling
 * answers (Graph's overload is a 400 too) are waited out by the core's chunk
 * send loop, SendChunkResuming, and use up no send.
 *
 * A session that is gone (404: expired, or finished) or that refuses a
 * fragment (400) cannot go on: the pass starts over with a new session, at
 * most three times. A gone session is also how a lost answer to the last
 * fragment shows (the session ends with the file): after such a loss the
 * loop asks HoldsWholeFile, which reads the item itself, and a file of the
 * whole size is a success.
 */

namespace http = OxelLib::http;

namespace {

constexpr std::size_t kFragmentGrid = 320 * 1024;
constexpr std::size_t kFragmentSize = 19 * kFragmentGrid;  // 6,225,920 bytes
constexpr int kSendsPerFragment = 4;
constexpr int kSessionRestarts = 3;

// The first byte of the first range the session still expects ("12345-"
// or "12345-55232").
std::optional<std::uint64_t> FirstExpected(const OxelLib::json::value& status) {
    if (!status.HasArray("nextExpectedRanges")) return std::nullopt;
    const auto& ranges = status.At("nextExpectedRanges").AsArray();
    if (ranges.empty() || !ranges.front().IsString()) return std::nullopt;
    const std::string& range = ranges.front().AsString();
    return OxelLib::strings::ParseDecimal(range.substr(0, range.find('-')));
}

}  // namespace

class OneDriveUploadSession final : public OxelLib::http::upload_session {
public:
    OneDriveUploadSession(OneDriveStorage& owner, const OneDriveUploadFileInfo& record, std::string url,
                          std::uint64_t total)
        : owner_(owner), record_(record), url_(std::move(url)), total_(total) {}

    OxelLib::http::result Send(const OxelLib::http::file_chunk& part) override;
    OxelLib::http::chunk_reply Classify(const OxelLib::http::file_chunk& part, const OxelLib::http::result& outcome,
                                        bool lastSend) override;
    std::optional<std::uint64_t> Position() override;
    bool HoldsWholeFile(std::uint64_t total) override;
    // A session found gone before the send kept the failure that showed it.
    void GivenUp(const OxelLib::http::result& outcome) override {
        if (!Abandoned()) failure_ = outcome;
    }
    // The session cannot take the rest of the file: a new one must.
    bool Abandoned() const { return gone_ || refused_; }
    const OxelLib::http::result& LastFailure() const { return failure_; }

private:
    OneDriveStorage& owner_;
    const OneDriveUploadFileInfo& record_;
    const std::string url_;
    const std::uint64_t total_;
    bool gone_ = false;
    bool refused_ = false;
    OxelLib::http::result failure_;
};

OxelLib::http::result OneDriveUploadSession::Send(const OxelLib::http::file_chunk& part) {
    // Asking the position found the session gone: nothing goes to it.
    if (Abandoned()) return {};
    http::request request(http::methods::PUT);
    request.SetHeader("Content-Range", http::ContentRange(part.offset, part.size, total_));
    request.SetChunkBody(part);
    return OxelLib::http::SendUpload(url_, owner_.ClientConfig(), request, OxelLib::http::chunk_credentials::none);
}

OxelLib::http::chunk_reply OneDriveUploadSession::Classify(const OxelLib::http::file_chunk& part,
                                                           const OxelLib::http::result& outcome, bool) {
    using OxelLib::http::chunk_answer;
    if (Abandoned()) return {chunk_answer::ended};
    failure_ = outcome;
    if (!outcome.HasAnswer()) return {};
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::Created:
            return {chunk_answer::accepted};
        case http::status_codes::Accepted:
            if (!part.last) return {chunk_answer::accepted};
            // All was sent, and still the service misses bytes.
            try {
                return {chunk_answer::resend, FirstExpected(outcome.Json())};
            } catch (const std::exception&) {
                return {};
            }
        case http::status_codes::NotFound:
            gone_ = true;
            return {chunk_answer::ended};
        case http::status_codes::BadRequest:
            refused_ = true;
            return {chunk_answer::refused};
        default:
            return {};
    }
}

std::optional<std::uint64_t> OneDriveUploadSession::Position() {
    if (Abandoned()) return std::nullopt;
    // The session's address is pre-authenticated, on another origin than
    // the API's: the client sends no token there.
    OxelLib::http::http_client client(url_, owner_.ClientConfig());
    const auto outcome = client.Send(http::request(http::methods::GET));
    if (outcome.StatusCode() == http::status_codes::NotFound) gone_ = true;
    if (outcome.StatusCode() != http::status_codes::OK) return std::nullopt;
    try {
        return FirstExpected(outcome.Json());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool OneDriveUploadSession::HoldsWholeFile(std::uint64_t total) {
    CFileAttributes attributes;
    const int read = owner_.ReadAttributes(record_.RemotePath(), attributes);
    return CloudStorage::IsWholeFile(read, attributes, total);
}

bool OneDriveStorage::UploadFileChunked(OneDriveUploadFileInfo& record, std::uint64_t) {
    OxelLib::http::staging_chunks chunks(record.TempPath(), kFragmentSize, StopFlag());
    const auto stagingFailure = [&](const wchar_t* what) {
        LogMessage(L"file uploading failed: cannot " + std::wstring(what) + L" the staging file '" +
                       OxelLib::strings::UTF8toWstr(record.TempPath()) + L"'. Error: " +
                       OxelLib::strings::UTF8toWstr(chunks.Failure()) + L".",
                   true);
        return false;
    };
    if (!chunks.Open()) return stagingFailure(L"open");
    for (int restarts = 0;; ++restarts) {
        const std::string url = GetUploadUrl(record);
        if (url.empty()) return false;
        OneDriveUploadSession session(*this, record, url, chunks.Total());
        OxelLib::http::chunk_loop loop;
        loop.sends = kSendsPerFragment;
        std::uint64_t offset = 0;
        bool sent = true;
        OxelLib::http::file_chunk fragment;
        while (sent && offset < chunks.Total()) {
            if (chunks.Stopped()) {
                // The item keeps its earlier content.
                OxelLib::http::EndUploadSession(url, ClientConfig());
                LogMessage(L"file uploading stopped: the upload session is cancelled", false);
                return false;
            }
            if (!chunks.ChunkAt(offset, fragment)) return stagingFailure(L"read");
            sent = OxelLib::http::SendChunkResuming(session, fragment, ClientConfig(), loop);
            if (sent) offset += fragment.size;
        }
        if (sent) return true;
        if (!session.Abandoned() || restarts == kSessionRestarts) {
            LogOutcome(L"file uploading", flavour_.uploadNetworkOperation, session.LastFailure());
            return false;
        }
        LogMessage(L"the upload session ended before the file was complete; the upload starts over.", false);
    }
}
