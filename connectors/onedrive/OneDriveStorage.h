#pragma once
// The storage object of both OneDrive deliverables: items addressed by path
// below the drive root, listings in pages, uploads through upload sessions.
// What tells OneDrive (personal accounts) from OneDrive for Business is a
// OneDriveFlavour, filled in by each deliverable.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "rest/CloudService.h"
#include "rest/CloudStorage.h"
#include "rest/HttpResult.h"
#include "rest/Json.h"
#include "rest/Paging.h"
#include "rest/Request.h"
#include "rest/Throttling.h"

using OneDriveUploadFileInfo = StagedUploadFile;
using OneDriveDownloadFileInfo = StreamedDownloadFile;

struct OneDriveFlavour {
    // Service name, retries, time-out, throttling, tokens, OAuth.
    CloudServiceValues values;
    // The API's base address, the test override applied; every item
    // address is relative to it.
    std::string apiBase;
    // Answers that mean the service is overloaded (OneDrive for Business):
    // a failed operation's log then says so in one more line. Empty: none.
    std::function<bool(const OxelLib::http::result& outcome)> overloaded;
    // Operation text of an upload that ends in a transport failure.
    std::wstring uploadNetworkOperation = L"uploading file";
};

// What both flavours' descriptors share: the throttling below and the
// error text (retries, time-out and tokens are the common ones). A
// deliverable adds its identity and changes what differs.
ServiceDescriptor OneDriveDescriptor();
// A flavour's values from its service, with the API base `apiBase` after
// the service's origin override.
OneDriveFlavour CommonFlavour(const CloudService& service, const char* apiBase);

// Throttling as both services answer it (429, 503 with "Retry-After"),
// each wait cut to five minutes: a wait asked for beyond it holds the
// host's thread no longer.
std::shared_ptr<OxelLib::http::throttle_policy> OneDriveThrottlePolicy();

// Backslashes become slashes and one trailing slash goes; "" and "/" are
// the drive root.
std::string FixPath(const std::string& path);
// The item's address in path syntax ("/drive/root", "/drive/root:/a/b%20c:")
// with one more segment when given ("/drive/root/children",
// "/drive/root:/a:/content"); every name percent-encoded.
std::string ItemAddress(const std::string& fixedPath, const std::string& segment = std::string());
CFileAttributes ParseAttributes(const OxelLib::json::value& item);
// The service's words in an error answer, {"error": {"code", "message"}}.
std::string OneDriveErrorText(const OxelLib::json::value& body);
// A request for an item address (already encoded) with an optional query.
OxelLib::http::request ApiRequest(const OxelLib::http::method& method, const std::string& address,
                                  const std::string& query = std::string());
// The fields of an item that the operations read.
extern const char* const kItemFields;

class OneDriveStorage final : public CloudStorage {
public:
    OneDriveStorage(ILog* log, ILink* link, OneDriveFlavour flavour);


    int ReadAttributes(const std::string& path, CFileAttributes& attributes) override;
    int WriteAttributes(const std::string& path, const CFileAttributes& attributes) override;
    int ListChildren(const std::string& path, std::list<CFileInfo>& entries) override;
    int AddFolder(const std::string& path) override;
    int RemoveFile(const std::string& path) override;

    // The address of a new upload session, empty when none was made
    // (logged).
    std::string GetUploadUrl(const OneDriveUploadFileInfo& record);
    bool UploadFileChunked(OneDriveUploadFileInfo& record, std::uint64_t total);
    bool UploadFileSimple(const OneDriveUploadFileInfo& record);

protected:
    std::string FixPath(const std::string& path) const override;
    int DownloadFile(StreamedDownloadFile& record) override;
    int UploadStagedFile(StagedUploadFile& record, std::uint64_t size) override;

private:
    friend class OneDriveUploadSession;

    // One request to the API through the retry loop; `body` is sent as
    // JSON when it is not null.
    OxelLib::http::result SendToApi(const OxelLib::http::request& request,
                                    const OxelLib::json::value& body = OxelLib::json::value()) const;
    OxelLib::http::page_outcome ListingPage(const std::string& fixedPath, const std::string& nextLink,
                                            std::list<CFileInfo>& entries);
    // A file holds the name of a folder to be made: logged, 1.
    int FileHoldsTheName(const std::string& fixedPath) const;

    // The lines of a failed request: the operation's own line (`first`
    // with the path), the status or network line of `operation`, the
    // overload line where the answer says so, and the request with its
    // credentials masked.
    void LogFailure(const std::wstring& first, const std::string& path, const std::wstring& statusOperation,
                    const std::wstring& networkOperation, const OxelLib::http::result& outcome,
                    const OxelLib::http::request& request, const std::string& base,
                    const std::string& body = std::string()) const;
    // The status or network line alone; the overload line follows it where
    // the answer says so.
    void LogOutcome(const std::wstring& statusOperation, const std::wstring& networkOperation,
                    const OxelLib::http::result& outcome) const;

    OneDriveFlavour flavour_;
};
