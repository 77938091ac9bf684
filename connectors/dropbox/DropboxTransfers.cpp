#include "DropboxArgument.h"
#include "DropboxErrors.h"
#include "DropboxStorage.h"
#include "rest/StreamedDownload.h"
#include "rest/TrialPreparation.h"

// Records of open files, the streamed download and the upload session's
// start; the chunks themselves are DropboxChunkSender's.

namespace http = OxelLib::http;
using OxelLib::json::value;

int DropboxStorage::MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) {
    DropboxTarget target;
    if (!Resolve(remotePath, target)) return Result::Failure;
    record = std::make_unique<DropboxUploadFile>(std::move(target));
    return Result::Success;
}

int DropboxStorage::MakeReadRecord(const std::string& remotePath, std::unique_ptr<StreamedDownloadFile>& record) {
    DropboxTarget target;
    if (!Resolve(remotePath, target)) return Result::Failure;
    record = std::make_unique<DropboxDownloadFile>(std::move(target));
    return Result::Success;
}

// One POST to "download" on the content host; its body streams into the
// record's buffer while the host reads.
int DropboxStorage::DownloadFile(StreamedDownloadFile& file) {
    const DropboxTarget& target = dynamic_cast<DropboxDownloadFile&>(file).Target();
    http::download_request download;
    download.url = addresses_.content + "download";
    download.request = http::request(http::methods::POST);
    value argument = value::Object();
    argument["path"] = value::String(target.path);
    SetRequestArgument(download.request, argument);
    AddTargetHeaders(download.request, target);
    const auto outcome = http::StartStreamedDownload(ClientConfig(), download, file.Buffer());
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    LogFailure(L"downloading file", outcome);
    return Result::Failure;
}

// The session opens empty; its argument is required even so.
bool DropboxStorage::StartUploadSession(DropboxUploadFile& record) {
    http::request request(http::methods::POST, "upload_session/start");
    value argument = value::Object();
    argument["close"] = value::Boolean(false);
    SetRequestArgument(request, argument);
    AddTargetHeaders(request, record.Target());
    auto client = MakeClient(addresses_.content);
    const auto outcome =
        client.Send(request, std::make_shared<http::text_body_preparation>("", "application/octet-stream"));
    if (outcome.StatusCode() == http::status_codes::OK) {
        const value answer = outcome.Json();
        if (answer.HasString("session_id") && !answer.At("session_id").AsString().empty()) {
            record.SetSessionId(answer.At("session_id").AsString());
            return true;
        }
        LogMessage(L"obtaining upload session failed: the answer names no session", true);
        return false;
    }
    LogFailure(L"obtaining upload session", outcome);
    return false;
}

bool DropboxStorage::RenewToken() { return MakeClient(addresses_.content).RefreshToken(); }
