#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rest/CloudStorage.h"
#include "rest/Json.h"
#include "rest/Paging.h"
#include "rest/Request.h"

// The Dropbox storage shared by both Dropbox deliverables: calls, error
// paths, listing pages, transfers and the argument header. A deliverable
// derives its storage object from DropboxStorage and says, through
// Resolve, where each plug-in path goes.

// Base addresses of the files calls, after the deliverable's origin override.
struct DropboxAddresses {
    std::string rpc;      // ".../2/files/" on the API host
    std::string content;  // ".../2/files/" on the content host
};

// Where a call goes: a Dropbox path ("" is the root of the space) and the
// headers every request of it carries (a team connector's
// "Dropbox-API-Select-User" or "-Select-Admin", a "Dropbox-API-Path-Root").
struct DropboxTarget {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Backslashes become slashes, separators at the end go, and a path that is
// not empty starts with "/": "" and "\" both name the root, which the
// service calls "" (it refuses "/").
std::string FixDropboxPath(std::string path);
// A metadata object as attributes: its size when it has one, folder or
// file by its tag; the service's times are not taken over.
CFileAttributes ParseAttributes(const OxelLib::json::value& metadata);
// A folder that has no metadata of its own (the root): no size, no times.
CFileAttributes FolderAttributes();

// A file opened for writing: its bytes go in 5 MiB chunks to an upload
// session, opened with the first chunk and finished at the close.
class DropboxUploadFile final : public ChunkedWriteFile {
public:
    static constexpr std::size_t kChunkSize = 5u << 20;

    explicit DropboxUploadFile(DropboxTarget target);

    const DropboxTarget& Target() const { return target_; }
    const std::string& SessionId() const { return sessionId_; }
    void SetSessionId(std::string id) { sessionId_ = std::move(id); }

private:
    DropboxTarget target_;
    std::string sessionId_;
};

class DropboxDownloadFile final : public StreamedDownloadFile {
public:
    explicit DropboxDownloadFile(DropboxTarget target);
    const DropboxTarget& Target() const { return target_; }

private:
    DropboxTarget target_;
};

class DropboxStorage : public CloudStorage {
public:
    DropboxStorage(ILog* log, ILink* link, const CloudServiceValues& values, DropboxAddresses addresses);


    int ReadAttributes(const std::string& path, CFileAttributes& attributes) override;
    int ListChildren(const std::string& path, std::list<CFileInfo>& entries) override;
    // The service keeps no times of ours: accepted, nothing is sent.
    int WriteAttributes(const std::string& path, const CFileAttributes& attributes) override;
    int AddFolder(const std::string& path) override;
    int RemoveFile(const std::string& path) override;

protected:
    friend class DropboxChunkSender;

    // The calls with the arguments a listing adds to "path", and the entries
    // a listing keeps (all unless told otherwise).
    using EntryFilter = std::function<bool(const OxelLib::json::value& entry)>;

    std::string FixPath(const std::string& path) const override;
    // Where a plug-in path (as the host gave it, or already fixed) goes;
    // false when it names nothing that can be addressed, which the
    // deliverable has logged. The default: FixDropboxPath, no headers.
    virtual bool Resolve(const std::string& path, DropboxTarget& target);

    // One call each, for a resolved target, judged as the operation's
    // result code (failures logged).
    int Metadata(const DropboxTarget& target, CFileAttributes& attributes);
    int ListFolder(const DropboxTarget& target, OxelLib::json::value arguments, std::list<CFileInfo>& entries,
                   const EntryFilter& keep = EntryFilter());
    // The entries of a folder, in the listing's pages, as GetListing gives
    // them.
    int ListEntries(const DropboxTarget& target, std::list<CFileInfo>& entries,
                    const EntryFilter& keep = EntryFilter());
    int MakeFolder(const DropboxTarget& target);
    int Remove(const DropboxTarget& target);

    // An RPC call: POST `endpoint` on the API host with a JSON body.
    OxelLib::http::result CallRpc(const std::string& endpoint, const OxelLib::json::value& arguments,
                                  const DropboxTarget& target);
    // The failure of a call, logged in the form its answer calls for: the
    // service's error (409), the status, or the network error.
    void LogFailure(const std::wstring& operation, const OxelLib::http::result& outcome) const;
    // "<operation> failed, error code: <summary>, description: <user
    // message>", as far as the 409 body has them.
    void LogServiceError(const std::wstring& operation, const OxelLib::json::value& body) const;
    // A new access token from the stored refresh token; false when the
    // service refuses it (logged).
    bool RenewToken();
    // The result of a call that did not succeed: `tolerated` 409 error
    // paths give their result without a line, anything else is logged and
    // gives 1.
    int JudgeFailure(const std::wstring& operation, const OxelLib::http::result& outcome,
                     const std::vector<std::pair<std::string, int>>& tolerated) const;

    const DropboxAddresses& Addresses() const { return addresses_; }

    int MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) override;
    int MakeReadRecord(const std::string& remotePath, std::unique_ptr<StreamedDownloadFile>& record) override;
    int DownloadFile(StreamedDownloadFile& record) override;
    bool SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) override;

private:
    bool StartUploadSession(DropboxUploadFile& record);
    OxelLib::http::page_outcome ListingPage(const DropboxTarget& target, const OxelLib::json::value& arguments,
                                            const std::string& cursor, std::list<CFileInfo>& entries,
                                            const EntryFilter& keep);

    DropboxAddresses addresses_;
};

// The headers of a target on a request.
void AddTargetHeaders(OxelLib::http::request& request, const DropboxTarget& target);
