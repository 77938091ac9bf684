#include "OxelLib/Strings.h"
#include "YandexStorage.h"

// Metadata operations on single resources.

namespace http = OxelLib::http;

int YandexDiskStorage::GetOperationStatus(const std::string& identifier) {
    if (identifier.empty()) return YandexOperation::FailedOrUnknown;
    const auto outcome = SendToApi(http::methods::GET, http::EncodePath("/disk/operations/" + identifier));
    if (outcome.StatusCode() != http::status_codes::OK) return YandexOperation::FailedOrUnknown;
    try {
        const auto body = outcome.Json();
        const std::string status = body.At("status").AsString();
        if (status == "success") return YandexOperation::Succeeded;
        if (status == "in-progress") return YandexOperation::InProgress;
    } catch (const std::exception&) {
    }
    return YandexOperation::FailedOrUnknown;
}

// The service computes a file's hashes after the upload has completed: a
// file read at once may have none yet. Every file gets them, so the first
// read of the file this object has just uploaded asks again a few times,
// with doubling pauses, while they are missing; after that, and for every
// other read, the file is described as it is.
int YandexDiskStorage::ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    const std::string fixed = FixPath(path);
    const bool justUploaded = !awaitingHashes_.empty() && awaitingHashes_ == fixed;
    if (justUploaded) awaitingHashes_.clear();
    auto uri = ResourceUri("/disk/resources", fixed);
    uri.AppendEncodedQuery("fields", "size,type,custom_properties,md5,sha256");
    for (unsigned long delay = 1;; delay *= 2) {
        const auto outcome = SendToApi(http::methods::GET, uri);
        if (outcome.StatusCode() == http::status_codes::NotFound) return Result::NotFound;
        if (outcome.StatusCode() != http::status_codes::OK) {
            LogFailure(L"obtaining file metadata", outcome, true);
            return Result::Failure;
        }
        attributes = ParseAttributes(outcome.Json());
        const bool hashed = !attributes.Text1.empty() || !attributes.Text2.empty();
        if (!justUploaded || attributes.IsDirectory() || hashed || delay > 4) return Result::Success;
        Pause(static_cast<double>(delay));
    }
}

int YandexDiskStorage::WriteAttributes(const std::string& path, const CFileAttributes& attributes) {
    const bool created = (attributes.ValidFields & ValidField::CreationTime) != 0;
    const bool modified = (attributes.ValidFields & ValidField::ModificationTime) != 0;
    if (!created && !modified) return Result::Success;
    auto properties = OxelLib::json::value::Object();
    if (created) properties["created"] = OxelLib::json::value::String(FormatBasicIsoTime(attributes.CreationTime));
    if (modified) {
        properties["modified"] = OxelLib::json::value::String(FormatBasicIsoTime(attributes.ModificationTime));
    }
    auto body = OxelLib::json::value::Object();
    body["custom_properties"] = properties;

    auto uri = ResourceUri("/disk/resources", FixPath(path));
    uri.AppendEncodedQuery("fields", "custom_properties");
    // A file just uploaded may not be visible yet: wait for it a while.
    for (unsigned long delay = 1;; delay *= 2) {
        const auto outcome = SendToApi(http::methods::PATCH, uri, body);
        if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
        const bool waitMore = outcome.StatusCode() == http::status_codes::NotFound && delay <= 128;
        LogFailure(L"setting attributes", outcome, !waitMore);
        if (!waitMore) return Result::Failure;
        Pause(static_cast<double>(delay));
    }
}

OxelLib::http::result YandexDiskStorage::CreateFolderImpl(const std::string& fixedPath) {
    return SendToApi(http::methods::PUT, ResourceUri("/disk/resources", fixedPath));
}

// The documented answers of a folder creation that meets a name in use.
namespace {
const char* const kParentMissing = "DiskPathDoesntExistsError";
const char* const kFolderExists = "DiskPathPointsToExistentDirectoryError";
const char* const kOtherResourceExists = "DiskResourceAlreadyExistsError";

std::string ErrorName(const OxelLib::http::result& outcome) {
    try {
        const auto body = outcome.Json();
        if (body.HasString("error")) return body.At("error").AsString();
    } catch (const std::exception&) {
    }
    return std::string();
}

std::wstring ShownPath(std::string fixedPath) {
    if (fixedPath.size() > 1 && fixedPath.back() == '/') fixedPath.pop_back();
    return OxelLib::strings::UTF8toWstr(fixedPath);
}
}  // namespace

YandexDiskStorage::FolderAnswer YandexDiskStorage::JudgeFolderCreation(const std::string& fixedPath,
                                                                               const OxelLib::http::result& outcome) {
    const auto status = outcome.StatusCode();
    if (status == http::status_codes::OK || status == http::status_codes::Created) return FolderAnswer::Present;
    if (status != http::status_codes::Conflict) {
        LogFailure(L"directory creating", outcome, true);
        return FolderAnswer::Failed;
    }
    const std::string error = ErrorName(outcome);
    if (error == kParentMissing) return FolderAnswer::ParentMissing;
    if (error == kFolderExists) return FolderAnswer::Present;
    bool isFile = error == kOtherResourceExists;
    if (!isFile) {
        // An answer we do not know: what holds the name decides.
        CFileAttributes attributes;
        const int found = ReadAttributes(fixedPath, attributes);
        if (found == Result::Success && attributes.IsDirectory()) return FolderAnswer::Present;
        isFile = found == Result::Success;
        if (found == Result::NotFound) LogFailure(L"directory creating", outcome, true);
    }
    if (isFile) {
        LogMessage(L"directory creating failed: \"" + ShownPath(FixPath(fixedPath)) + L"\" is a file, not a folder",
                   true);
    }
    return FolderAnswer::Failed;
}

int YandexDiskStorage::AddFolder(const std::string& path) {
    const std::string fixed = FixPath(path);
    switch (JudgeFolderCreation(fixed, CreateFolderImpl(fixed))) {
        case FolderAnswer::Present:
            return Result::Success;
        case FolderAnswer::ParentMissing:
            return CreateFolderRecursively(path);
        case FolderAnswer::Failed:
            break;
    }
    return Result::Failure;
}

// Top down, one level at a time; a level held by a file ends the walk.
int YandexDiskStorage::CreateFolderRecursively(const std::string& path) {
    std::string accumulated;
    for (const std::string& part : OxelLib::strings::Split(FixPath(path), "/")) {
        if (part.empty()) continue;
        accumulated += part + "/";
        const auto outcome = CreateFolderImpl(accumulated);
        switch (JudgeFolderCreation(accumulated, outcome)) {
            case FolderAnswer::Present:
                continue;
            case FolderAnswer::ParentMissing:
                // The level above was there a moment ago.
                LogFailure(L"directory creating", outcome, true);
                return Result::Failure;
            case FolderAnswer::Failed:
                return Result::Failure;
        }
    }
    return Result::Success;
}

int YandexDiskStorage::RemoveFile(const std::string& path) {
    auto uri = ResourceUri("/disk/resources", FixPath(path));
    uri.AppendEncodedQuery("permanently", "yes");
    const auto outcome = SendToApi(http::methods::DEL, uri);
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::Accepted:
        case http::status_codes::NoContent:
        case http::status_codes::NotFound:
            return Result::Success;
        default:
            LogFailure(L"deleting", outcome, true);
            return Result::Failure;
    }
}
