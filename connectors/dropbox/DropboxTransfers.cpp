#include "DropboxArgument.h"
#include "DropboxErrors.h"
#include "DropboxStorage.h"
#include "rest/StreamedDownload.h"
#include "rest/TrialPreparation.h"

// Records of open files, the streamed download and the upload session's
// start; the chunks themselves are DropboxChunkSender's.

using web::json::value;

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
    OxelLib::http::download_request download;
    download.url = addresses_.content + "download";
    download.request = web::http::http_request(web::http::methods::POST);
    value argument = value::object();
    argument["path"] = value::string(target.path);
    SetRequestArgument(download.request, argument);
    AddTargetHeaders(download.request, target);
    const auto outcome = OxelLib::http::StartStreamedDownload(ClientConfig(), download, file.Buffer());
    if (outcome.StatusCode() == web::http::status_codes::OK) return Result::Success;
    LogFailure(L"downloading file", outcome);
    return Result::Failure;
}

// The session opens empty; its argument is required even so.
bool DropboxStorage::StartUploadSession(DropboxUploadFile& record) {
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("upload_session/start");
    value argument = value::object();
    argument["close"] = value::boolean(false);
    SetRequestArgument(request, argument);
    AddTargetHeaders(request, record.Target());
    auto client = MakeClient(addresses_.content);
    const auto outcome =
        client.Send(request, std::make_shared<OxelLib::http::text_body_preparation>("", "application/octet-stream"));
    if (outcome.StatusCode() == web::http::status_codes::OK) {
        const value answer = outcome.Json();
        if (answer.has_string_field("session_id") && !answer.at("session_id").as_string().empty()) {
            record.SetSessionId(answer.at("session_id").as_string());
            return true;
        }
        LogMessage(L"obtaining upload session failed: the answer names no session", true);
        return false;
    }
    LogFailure(L"obtaining upload session", outcome);
    return false;
}

bool DropboxStorage::RenewToken() { return MakeClient(addresses_.content).RefreshToken(); }
