#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "rest/Json.h"
#include "rest/Request.h"

#include "YandexService.h"
#include "rest/CloudStorage.h"
#include "rest/Paging.h"

using YandexUploadFileInfo = StagedUploadFile;
using YandexDownloadFileInfo = StreamedDownloadFile;

// Where the content of a file goes, and the service's operation that
// tracks it. Both empty when the link could not be obtained.
struct YandexUploadLink {
    std::string href;
    std::string operationId;
};

// Result of GetOperationStatus.
namespace YandexOperation {
constexpr int Succeeded = 0;
constexpr int FailedOrUnknown = 1;
constexpr int InProgress = 2;
}  // namespace YandexOperation

// Empty path: "/"; backslashes become slashes; a leading slash is added.
std::string FixPath(const std::string& path);
CFileAttributes ParseAttributes(const OxelLib::json::value& description);
// Basic ISO 8601 date-time ("20240131T235959") of a time in seconds since
// the epoch, and back; false when the text is not of that form.
std::string FormatBasicIsoTime(std::int64_t seconds);
bool ParseBasicIsoTime(const std::string& text, std::int64_t& seconds);

class YandexDiskStorage final : public CloudStorage {
public:
    YandexDiskStorage(ILog* log, ILink* link);

    int ListChildren(const std::string& path, std::list<CFileInfo>& entries) override;
    int ReadAttributes(const std::string& path, CFileAttributes& attributes) override;
    int WriteAttributes(const std::string& path, const CFileAttributes& attributes) override;
    int AddFolder(const std::string& path) override;
    int RemoveFile(const std::string& path) override;

    OxelLib::http::result CreateFolderImpl(const std::string& fixedPath);
    int CreateFolderRecursively(const std::string& path);
    int GetOperationStatus(const std::string& identifier);

    std::string GetDownloadUrl(const std::string& path);
    YandexUploadLink GetUploadUrl(const std::string& path);
    int UploadFile(YandexUploadFileInfo* record);
    int UploadFileChunked(YandexUploadFileInfo* record);

protected:
    std::string FixPath(const std::string& path) const override;
    int DownloadFile(StreamedDownloadFile& record) override;
    int UploadStagedFile(StagedUploadFile& record, std::uint64_t size) override;

private:
    friend class YandexChunkedPass;
    friend class YandexUploadSession;

    // A folder creation's answer: the folder is there now, a folder above
    // it is missing, or the creation failed (logged; also when a file holds
    // the name).
    enum class FolderAnswer { Present, ParentMissing, Failed };
    FolderAnswer JudgeFolderCreation(const std::string& fixedPath, const OxelLib::http::result& outcome);

    // "/disk/resources..." with the path query for a fixed path.
    static OxelLib::http::address ResourceUri(const std::string& apiPath, const std::string& fixedPath);
    // One page of GetListing, from `offset` on.
    OxelLib::http::page_outcome ListingPage(const std::string& path, const OxelLib::http::address& base,
                                            std::uint64_t offset, std::list<CFileInfo>& entries);
    // One request to the API; `body` is sent as JSON when it is not null.
    OxelLib::http::result SendToApi(const OxelLib::http::method& method, const OxelLib::http::address& target,
                                    const OxelLib::json::value& body = OxelLib::json::value());

    // The fixed path of the file this object uploaded last, until its
    // attributes are read: that one read waits for the hashes the service
    // computes after an upload (a host verifying what it has just sent).
    // Any other read describes the file as it is at once.
    std::string awaitingHashes_;
};
