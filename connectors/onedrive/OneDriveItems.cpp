#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "rest/TimeTexts.h"

// Metadata operations on single items.

namespace http = OxelLib::http;
namespace json = OxelLib::json;

int OneDriveStorage::ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    const std::string fixed = FixPath(path);
    auto request = ApiRequest(http::methods::GET, ItemAddress(fixed), kItemFields);
    const auto outcome = SendToApi(request);
    if (outcome.StatusCode() == http::status_codes::OK) {
        attributes = ParseAttributes(outcome.Json());
        return Result::Success;
    }
    if (outcome.StatusCode() == http::status_codes::NotFound) return Result::NotFound;
    LogFailure(L"Cannot get element attributes", fixed, L"obtaining file metadata", L"obtaining file metadata",
               outcome, request, flavour_.apiBase);
    return Result::Failure;
}

int OneDriveStorage::WriteAttributes(const std::string& path, const CFileAttributes& attributes) {
    const bool created = (attributes.ValidFields & ValidField::CreationTime) != 0;
    const bool modified = (attributes.ValidFields & ValidField::ModificationTime) != 0;
    if (!created && !modified) return Result::Success;
    json::value info = json::value::Object();
    if (created) info["createdDateTime"] = json::value::String(OxelLib::times::WriteTimeText(attributes.CreationTime));
    if (modified) {
        info["lastModifiedDateTime"] = json::value::String(OxelLib::times::WriteTimeText(attributes.ModificationTime));
    }
    json::value body = json::value::Object();
    body["fileSystemInfo"] = info;

    const std::string fixed = FixPath(path);
    auto request = ApiRequest(http::methods::PATCH, ItemAddress(fixed));
    const auto outcome = SendToApi(request, body);
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    LogFailure(L"Cannot set element attributes", fixed, L"setting file metadata", L"setting file metadata", outcome,
               request, flavour_.apiBase, body.Serialize());
    return Result::Failure;
}

int OneDriveStorage::FileHoldsTheName(const std::string& fixedPath) const {
    LogText(LogEvent::Error, L"Cannot create directory. A file with the same name already exists " +
                                 OxelLib::strings::UTF8toWstr(fixedPath));
    return Result::Failure;
}

// One level: a missing parent folder is the service's answer to give. The
// creation asks the service to fail on a name in use, so that it never
// replaces a folder (and everything in it) that the existence check could
// not see.
int OneDriveStorage::AddFolder(const std::string& path) {
    const std::string fixed = FixPath(path);
    CFileAttributes attributes;
    if (ReadAttributes(fixed, attributes) == Result::Success) {
        return attributes.IsDirectory() ? Result::Success : FileHoldsTheName(fixed);
    }
    const auto cut = fixed.find_last_of('/');
    const std::string parent = cut == std::string::npos ? std::string() : fixed.substr(0, cut);
    const std::string name = cut == std::string::npos ? fixed : fixed.substr(cut + 1);
    // Members in name order, as the body has always gone out.
    json::value body = json::value::Object();
    body["@microsoft.graph.conflictBehavior"] = json::value::String("fail");
    body["folder"] = json::value::Object();
    body["name"] = json::value::String(name);

    auto request = ApiRequest(http::methods::POST, ItemAddress(parent, "children"));
    const auto outcome = SendToApi(request, body);
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::Created:
            return Result::Success;
        case http::status_codes::Conflict:
            // The name is taken after all: by a folder, or by a file.
            if (ReadAttributes(fixed, attributes) == Result::Success && !attributes.IsDirectory()) {
                return FileHoldsTheName(fixed);
            }
            return Result::Success;
        default:
            LogFailure(L"Cannot create folder", fixed, L"directory creating", L"directory creating", outcome, request,
                       flavour_.apiBase, body.Serialize());
            return Result::Failure;
    }
}

int OneDriveStorage::RemoveFile(const std::string& path) {
    const std::string fixed = FixPath(path);
    auto request = ApiRequest(http::methods::DEL, ItemAddress(fixed));
    const auto outcome = SendToApi(request);
    if (outcome.StatusCode() == http::status_codes::NoContent) return Result::Success;
    LogFailure(L"Cannot delete file or folder", fixed, L"deleting", L"deleting", outcome, request, flavour_.apiBase);
    return Result::Failure;
}
