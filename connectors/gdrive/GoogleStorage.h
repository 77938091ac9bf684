#pragma once
#include <set>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "rest/Json.h"
#include "rest/Request.h"

#include "GoogleFolderCache.h"
#include "GoogleService.h"
#include "rest/CloudStorage.h"
#include "rest/Paging.h"

// A file opened for writing: sent in chunks of 3 MiB through a resumable
// session while the host writes. The record names its folder by path and
// identifier rather than by a pointer into the cache, which a deletion may
// change while the file is open.
class GoogleUploadFileInfo final : public ChunkedWriteFile {
public:
    static constexpr std::size_t kChunkSize = 3u << 20;

    GoogleUploadFileInfo(std::string remotePath, std::vector<std::string> parentParts, std::string parentId,
                         std::string name);

    const std::vector<std::string>& ParentParts() const { return parentParts_; }
    const std::string& ParentId() const { return parentId_; }
    const std::string& Name() const { return name_; }
    // The session's address as the service gave it; empty before it starts.
    const std::string& Url() const { return url_; }
    void SetUrl(std::string url) { url_ = std::move(url); }

private:
    std::vector<std::string> parentParts_;
    std::string parentId_;
    std::string name_;
    std::string url_;
};

// A file opened for reading, with what the cache knew of it.
class GoogleDownloadFileInfo final : public StreamedDownloadFile {
public:
    GoogleDownloadFileInfo(std::string remotePath, std::string id, std::optional<std::uint64_t> size);

    const std::string& Id() const { return id_; }
    const std::optional<std::uint64_t>& KnownSize() const { return size_; }

private:
    std::string id_;
    std::optional<std::uint64_t> size_;
};

// One item of a listing or of an answer about a file.
struct GoogleItem {
    std::string id;
    std::string name;
    bool folder = false;
    CFileAttributes attributes;
};
// False when the item lacks its identifier, name or type; times and sizes
// that do not read are left unset.
bool ParseItem(const OxelLib::json::value& item, GoogleItem& parsed);

class GoogleDriveStorage final : public CloudStorage {
public:
    // Ends the sessions of the uploads the host never closed.
    ~GoogleDriveStorage() override;

    GoogleDriveStorage(ILog* log, ILink* link);


    // A mode other than read or write leaves the handle as it was.
    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override;

    int ListChildren(const std::string& path, std::list<CFileInfo>& entries) override;
    int ReadAttributes(const std::string& path, CFileAttributes& attributes) override;
    int WriteAttributes(const std::string& path, const CFileAttributes& attributes) override;
    int AddFolder(const std::string& path) override;
    int RemoveFolder(const std::string& path) override;
    int RemoveFile(const std::string& path) override;

protected:
    std::string FixPath(const std::string& path) const override;
    int MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) override;
    int MakeReadRecord(const std::string& remotePath, std::unique_ptr<StreamedDownloadFile>& record) override;
    int DownloadFile(StreamedDownloadFile& record) override;
    bool SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) override;
    // Ends the session of an upload that stopped: a host that then closes
    // the file leaves no session behind (the destructor sees only the
    // uploads still open).
    void CancelUpload(ChunkedWriteFile& record) override;

private:
    friend class GoogleUploadSession;

    // Folder tree (GoogleListing.cpp). Each returns 0, 1 (logged) or 3.
    int ListFolder(GoogleFolder& folder);
    // `seen`: the names and kinds of this listing so far.
    OxelLib::http::page_outcome ListingPage(GoogleFolder& folder, const OxelLib::http::address& base,
                                            const std::string& pageToken,
                                            std::set<std::pair<std::string, bool>>& seen);
    // The subfolder `name` of `folder` (null when absent), listing the
    // folder when it is not listed yet, or listed but without that name.
    int FindSubfolder(GoogleFolder& folder, const std::string& name, GoogleFolder*& found);
    // The folder `parts` name, listing the folders on the way that are not
    // listed yet (not the folder itself).
    int ResolveFolder(const std::vector<std::string>& parts, GoogleFolder*& folder);
    // The listed folder that holds the last of `parts` (not empty).
    int ResolveParent(const std::vector<std::string>& parts, GoogleFolder*& parent);

    // Folders and deletion (GoogleFolders.cpp).
    int CreateSubfolder(GoogleFolder& parent, const std::string& name, GoogleFolder*& created);
    int DeleteFileByID(const std::string& id, GoogleFolder& folder);

    // Transfers (GoogleUpload.cpp).
    bool StartUpload(GoogleUploadFileInfo& record);
    bool SendChunkInSession(GoogleUploadFileInfo& record, const OxelLib::http::file_chunk& chunk);
    void CancelUnfinishedUploads();
    bool UploadEmptyFile(GoogleUploadFileInfo& record);
    static OxelLib::http::address UploadTarget(const std::optional<std::string>& replaced, const char* uploadType);
    static OxelLib::json::value UploadMetadata(const GoogleUploadFileInfo& record,
                                               const std::optional<std::string>& replaced);
    // The file of the record's name the upload replaces, if the cache holds
    // one: its new content goes in as an update, so the old content stays
    // until the new one is complete.
    std::optional<std::string> ReplacedFile(const GoogleUploadFileInfo& record);
    void ForgetReplacedFile(const GoogleUploadFileInfo& record, const std::string& id);
    // The cache learns the uploaded file from the service's last answer.
    void RememberUpload(const GoogleUploadFileInfo& record, const OxelLib::json::value& answer);

    // "/drive/v3/files/<id>" (or the upload path) for one item.
    static std::string ItemPath(const char* base, const std::string& id);
    // One request to the API; `body` is sent as JSON when it is not null.
    OxelLib::http::result SendToApi(const OxelLib::http::method& method, const OxelLib::http::address& target,
                                    const OxelLib::json::value& body = OxelLib::json::value());

    GoogleFolder root_;
};
