#include "GoogleStorage.h"
#include "OxelLib/Strings.h"
#include "rest/StreamedDownload.h"

// The records of open files, and the download.

namespace http = OxelLib::http;

GoogleUploadFileInfo::GoogleUploadFileInfo(std::string remotePath, std::vector<std::string> parentParts,
                                           std::string parentId, std::string name)
    : ChunkedWriteFile(std::move(remotePath), kChunkSize),
      parentParts_(std::move(parentParts)),
      parentId_(std::move(parentId)),
      name_(std::move(name)) {}

GoogleDownloadFileInfo::GoogleDownloadFileInfo(std::string remotePath, std::string id,
                                               std::optional<std::uint64_t> size)
    : StreamedDownloadFile(std::move(remotePath)), id_(std::move(id)), size_(size) {}

// The folder is listed before anything is sent: a file of the same name
// that is already there must be known, or the upload would put a second
// file of that name beside it.
int GoogleDriveStorage::MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) {
    std::vector<std::string> parts = PathParts(remotePath);
    if (parts.empty()) {
        LogMessage(L"creating file failed: the path names no file", true);
        return Result::Failure;
    }
    GoogleFolder* parent = nullptr;
    const int resolved = ResolveParent(parts, parent);
    if (resolved != Result::Success) return resolved;
    std::string name = parts.back();
    parts.pop_back();
    record = std::make_unique<GoogleUploadFileInfo>(remotePath, std::move(parts), parent->id, std::move(name));
    return Result::Success;
}

int GoogleDriveStorage::MakeReadRecord(const std::string& remotePath,
                                         std::unique_ptr<StreamedDownloadFile>& record) {
    const std::vector<std::string> parts = PathParts(remotePath);
    if (parts.empty()) return Result::NotFound;
    GoogleFolder* parent = nullptr;
    const int resolved = ResolveParent(parts, parent);
    if (resolved != Result::Success) return resolved;
    const auto found = parent->files.find(parts.back());
    if (found == parent->files.end()) return Result::NotFound;
    const GoogleFile& file = found->second;
    std::optional<std::uint64_t> size;
    if (file.ValidFields & ValidField::Size) size = file.Size;
    record = std::make_unique<GoogleDownloadFileInfo>(remotePath, file.id, size);
    return Result::Success;
}

// The content comes from the API's own origin; a redirect elsewhere gets
// no token.
int GoogleDriveStorage::DownloadFile(StreamedDownloadFile& record) {
    const auto& file = static_cast<GoogleDownloadFileInfo&>(record);
    OxelLib::http::download_request download;
    download.url = GoogleApiBase() + ItemPath(GoogleApi::kFiles, file.Id()).substr(1) + "?alt=media";
    download.knownSize = file.KnownSize();
    const auto outcome = OxelLib::http::StartStreamedDownload(ClientConfig(), download, record.Buffer());
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    if (outcome.StatusCode() == http::status_codes::NotFound) return Result::NotFound;
    LogFailure(L"downloading file", outcome, true);
    return Result::Failure;
}
