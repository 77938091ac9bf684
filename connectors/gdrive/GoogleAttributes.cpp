#include "GoogleStorage.h"
#include "rest/TimeTexts.h"

// Attributes come from the cache; the modification time is the one a host
// can set (the service keeps the creation time of its own).

namespace http = OxelLib::http;
namespace json = OxelLib::json;

// A name held by a file and a folder alike gives the file's.
int GoogleDriveStorage::ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    const std::vector<std::string> parts = PathParts(path);
    if (parts.empty()) {
        attributes = root_.attributes;
        return Result::Success;
    }
    GoogleFolder* parent = nullptr;
    const int resolved = ResolveParent(parts, parent);
    if (resolved != Result::Success) return resolved;
    if (const auto file = parent->files.find(parts.back()); file != parent->files.end()) {
        attributes = file->second;
        return Result::Success;
    }
    if (const auto folder = parent->subfolders.find(parts.back()); folder != parent->subfolders.end()) {
        attributes = folder->second.attributes;
        return Result::Success;
    }
    return Result::NotFound;
}

int GoogleDriveStorage::WriteAttributes(const std::string& path, const CFileAttributes& attributes) {
    if ((attributes.ValidFields & ValidField::ModificationTime) == 0) return Result::Success;
    const std::vector<std::string> parts = PathParts(path);
    CFileAttributes* cached = nullptr;
    std::string id;
    if (parts.empty()) {
        cached = &root_.attributes;
        id = root_.id;
    } else {
        GoogleFolder* parent = nullptr;
        const int resolved = ResolveParent(parts, parent);
        if (resolved != Result::Success) return resolved;
        const auto file = parent->files.find(parts.back());
        const auto folder = parent->subfolders.find(parts.back());
        const bool hasFile = file != parent->files.end();
        const bool hasFolder = folder != parent->subfolders.end();
        // The kind the caller names, else whichever holds the name.
        if (hasFolder && (attributes.IsDirectory() || !hasFile)) {
            cached = &folder->second.attributes;
            id = folder->second.id;
        } else if (hasFile) {
            cached = &file->second;
            id = file->second.id;
        } else {
            return Result::NotFound;
        }
    }
    http::address target(ItemPath(GoogleApi::kFiles, id));
    target.AppendEncodedQuery("fields", "id,modifiedTime");
    json::value body = json::value::Object();
    body["modifiedTime"] = json::value::String(OxelLib::times::WriteTimeText(attributes.ModificationTime));
    const auto outcome = SendToApi(http::methods::PATCH, target, body);
    if (outcome.StatusCode() != http::status_codes::OK) {
        LogFailure(L"setting attributes", outcome, true);
        return Result::Failure;
    }
    cached->ModificationTime = attributes.ModificationTime;
    cached->ValidFields |= ValidField::ModificationTime;
    return Result::Success;
}
