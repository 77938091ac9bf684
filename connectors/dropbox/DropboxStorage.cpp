#include "DropboxStorage.h"

#include "DropboxErrors.h"
#include "DropboxService.h"
#include "OxelLib/Strings.h"
#include "rest/ApiCalls.h"
#include "rest/HashTexts.h"
#include "rest/SizeField.h"

using OxelLib::strings::UTF8toWstr;

namespace http = OxelLib::http;
using OxelLib::json::value;

ServiceDescriptor DropboxDescriptor() {
    ServiceDescriptor service;
    service.trials = 8;
    auto throttle = std::make_shared<OxelLib::http::throttle_policy>();
    throttle->serviceRule = DropboxThrottleRule;
    service.throttle = throttle;
    service.tokenMode = TokenMode::RenewWhenNeeded;
    service.errorText = ServiceErrorText;
    return service;
}

DropboxAddresses DropboxApiAddresses(const CloudService& service) {
    return DropboxAddresses{service.Resolve(DropboxUrls::kRpcBase), service.Resolve(DropboxUrls::kContentBase)};
}

std::string FixDropboxPath(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

CFileAttributes ParseAttributes(const value& metadata) {
    CFileAttributes attributes;
    OxelLib::fields::ReadSize(metadata, attributes);
    // ".tag" is required: metadata without it throws, and the operation
    // reports the failure.
    attributes.Attributes =
        metadata.At(".tag").AsString() == "folder" ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    // The service's content hash (SHA-256 of the SHA-256s of 4 MiB blocks).
    if (metadata.HasString("content_hash"))
        attributes.Text1 = OxelLib::hashes::HexHashText("dropbox", metadata.At("content_hash").AsString(), 64);
    return attributes;
}

DropboxUploadFile::DropboxUploadFile(DropboxTarget target)
    : ChunkedWriteFile(target.path, kChunkSize), target_(std::move(target)) {}

DropboxDownloadFile::DropboxDownloadFile(DropboxTarget target)
    : StreamedDownloadFile(target.path), target_(std::move(target)) {}

DropboxStorage::DropboxStorage(ILog* log, ILink* link, const CloudServiceValues& values, DropboxAddresses addresses)
    : CloudStorage(log, link, values), addresses_(std::move(addresses)) {
    TokenBelongsTo({addresses_.rpc, addresses_.content});
}

std::string DropboxStorage::FixPath(const std::string& path) const { return FixDropboxPath(path); }

bool DropboxStorage::Resolve(const std::string& path, DropboxTarget& target) {
    target = DropboxTarget{FixDropboxPath(path), {}};
    return true;
}

void AddTargetHeaders(http::request& request, const DropboxTarget& target) {
    for (const auto& header : target.headers) request.SetHeader(header.first, header.second);
}

http::result DropboxStorage::CallRpc(const std::string& endpoint, const value& arguments, const DropboxTarget& target) {
    http::request request(http::methods::POST, endpoint);
    AddTargetHeaders(request, target);
    return SendApiRequest(MakeClient(addresses_.rpc), request, arguments);
}

void DropboxStorage::LogServiceError(const std::wstring& operation, const value& body) const {
    std::wstring line = operation + L" failed";
    const std::string summary = ErrorSummary(body);
    if (!summary.empty()) {
        line += L", error code: " + UTF8toWstr(summary);
        const std::string message = UserMessage(body);
        if (!message.empty()) line += L", description: " + UTF8toWstr(message);
    }
    LogMessage(line, true);
}

void DropboxStorage::LogFailure(const std::wstring& operation, const http::result& outcome) const {
    if (outcome.HasAnswer() && outcome.StatusCode() == http::status_codes::Conflict) {
        const value body = outcome.Json();
        if (body.IsObject() && body.Has("error")) {
            LogServiceError(operation, body);
            return;
        }
    }
    CloudStorage::LogFailure(operation, outcome, true);
}

int DropboxStorage::JudgeFailure(const std::wstring& operation, const http::result& outcome,
                                 const std::vector<std::pair<std::string, int>>& tolerated) const {
    if (outcome.StatusCode() != http::status_codes::Conflict) {
        LogFailure(operation, outcome);
        return Result::Failure;
    }
    const value body = outcome.Json();
    if (!body.IsObject() || !body.Has("error")) {
        LogError(operation, outcome, true);
        return Result::Failure;
    }
    const std::string path = DropboxError::GetString(body.At("error"));
    for (const auto& allowed : tolerated) {
        if (path == allowed.first) return allowed.second;
    }
    LogServiceError(operation, body);
    return Result::Failure;
}
