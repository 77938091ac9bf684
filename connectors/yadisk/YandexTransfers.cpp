#include "OxelLib/Strings.h"
#include "YandexStorage.h"
#include "rest/Chunks.h"
#include "rest/StreamedDownload.h"

namespace http = OxelLib::http;

std::string YandexDiskStorage::GetDownloadUrl(const std::string& path) {
    const auto outcome = SendToApi(http::methods::GET, ResourceUri("/disk/resources/download", path));
    if (outcome.StatusCode() == http::status_codes::OK) {
        return outcome.Json().At("href").AsString();
    }
    LogFailure(L"obtaining download url", outcome, true);
    return std::string();
}

// The link answers with a redirect to a storage host; the token belongs to
// the API's origin and goes nowhere else.
int YandexDiskStorage::DownloadFile(StreamedDownloadFile& record) {
    const std::string url = GetDownloadUrl(record.RemotePath());
    // Already logged; a request on an empty address would only fail later.
    if (url.empty()) return Result::Failure;
    OxelLib::http::download_request download;
    download.url = url;
    const auto outcome = OxelLib::http::StartStreamedDownload(ClientConfig(), download, record.Buffer());
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    LogFailure(L"file downloading", outcome, true);
    return Result::Failure;
}

YandexUploadLink YandexDiskStorage::GetUploadUrl(const std::string& path) {
    auto uri = ResourceUri("/disk/resources/upload", path);
    uri.AppendEncodedQuery("overwrite", "true");
    const auto outcome = SendToApi(http::methods::GET, uri);
    if (outcome.StatusCode() == http::status_codes::OK) {
        const auto body = outcome.Json();
        return YandexUploadLink{body.At("href").AsString(),
                                body.HasString("operation_id") ? body.At("operation_id").AsString() : ""};
    }
    LogFailure(L"obtaining upload url", outcome, true);
    return YandexUploadLink{};
}

// The whole file in one request, for empty files and as the fallback of the
// chunked upload. The upload host wants no token and gets no retry loop.
int YandexDiskStorage::UploadFile(YandexUploadFileInfo* record) {
    const YandexUploadLink link = GetUploadUrl(record->RemotePath());
    if (link.href.empty()) return Result::Failure;
    int result = Result::Failure;
    for (int triesLeft = 7; triesLeft >= 1; --triesLeft) {
        const OxelLib::http::result outcome = OxelLib::http::SendFileUpload(
            link.href, ClientConfig(), http::methods::PUT, record->TempPath(), OxelLib::http::chunk_credentials::none);
        bool succeeded = outcome.StatusCode() == http::status_codes::OK ||
                         outcome.StatusCode() == http::status_codes::Created;
        if (!succeeded) {
            succeeded = GetOperationStatus(link.operationId) == YandexOperation::Succeeded;
            LogFailure(L"file uploading", outcome, triesLeft == 1 && !succeeded);
        }
        if (succeeded) {
            result = Result::Success;
            break;
        }
        if (triesLeft >= 2) Pause(static_cast<double>(GetBackoffTime(static_cast<unsigned long>(7 - triesLeft))));
    }
    record->DeleteStagingFile();
    return result;
}
