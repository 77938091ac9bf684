#include "OneDriveStorage.h"
#include "rest/StreamedDownload.h"

namespace http = OxelLib::http;
namespace json = OxelLib::json;

// The content address answers 302 with a pre-authenticated address on
// another host: the token belongs to the API's origin and goes nowhere
// else.
int OneDriveStorage::DownloadFile(StreamedDownloadFile& record) {
    OxelLib::http::download_request download;
    download.url = flavour_.apiBase + ItemAddress(record.RemotePath(), "content");
    const auto outcome = OxelLib::http::StartStreamedDownload(ClientConfig(), download, record.Buffer());
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    LogFailure(L"Cannot download file", record.RemotePath(), L"file downloading", L"downloading file", outcome,
               download.request, download.url);
    return Result::Failure;
}

// An empty file: one PUT without a body, replacing what holds the name.
bool OneDriveStorage::UploadFileSimple(const OneDriveUploadFileInfo& record) {
    auto request = ApiRequest(http::methods::PUT, ItemAddress(record.RemotePath(), "content"));
    request.SetTextBody(std::string(), "application/octet-stream");
    const auto outcome = SendToApi(request);
    if (outcome.StatusCode() == http::status_codes::OK || outcome.StatusCode() == http::status_codes::Created) {
        return true;
    }
    LogOutcome(L"creating empty file", L"creating empty file", outcome);
    return false;
}

std::string OneDriveStorage::GetUploadUrl(const OneDriveUploadFileInfo& record) {
    const std::string& path = record.RemotePath();
    const auto cut = path.find_last_of('/');
    json::value item = json::value::Object();
    // The annotation both services document; a second upload of a name
    // replaces the file.
    item["@microsoft.graph.conflictBehavior"] = json::value::String("replace");
    item["name"] = json::value::String(cut == std::string::npos ? path : path.substr(cut + 1));
    json::value body = json::value::Object();
    body["item"] = item;

    auto request = ApiRequest(http::methods::POST, ItemAddress(path, "createUploadSession"));
    const auto outcome = SendToApi(request, body);
    if (outcome.StatusCode() == http::status_codes::OK) {
        const auto answer = outcome.Json();
        if (answer.HasString("uploadUrl")) return answer.At("uploadUrl").AsString();
    }
    LogFailure(L"Cannot get upload url", path, L"obtaining upload url", L"obtaining upload url", outcome, request,
               flavour_.apiBase, body.Serialize());
    return std::string();
}
