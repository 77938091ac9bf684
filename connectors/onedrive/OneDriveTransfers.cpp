#include "OneDriveStorage.h"
#include "rest/StreamedDownload.h"

namespace http = web::http;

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
    request.set_body(std::string(), "application/octet-stream");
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
    web::json::value item = web::json::value::object();
    // The annotation both services document; a second upload of a name
    // replaces the file.
    item["@microsoft.graph.conflictBehavior"] = web::json::value::string("replace");
    item["name"] = web::json::value::string(cut == std::string::npos ? path : path.substr(cut + 1));
    web::json::value body = web::json::value::object();
    body["item"] = item;

    auto request = ApiRequest(http::methods::POST, ItemAddress(path, "createUploadSession"));
    const auto outcome = SendToApi(request, body);
    if (outcome.StatusCode() == http::status_codes::OK) {
        const auto answer = outcome.Json();
        if (answer.has_string_field("uploadUrl")) return answer.at("uploadUrl").as_string();
    }
    LogFailure(L"Cannot get upload url", path, L"obtaining upload url", L"obtaining upload url", outcome, request,
               flavour_.apiBase, body.serialize());
    return std::string();
}
