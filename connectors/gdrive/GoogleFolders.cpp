#include "GoogleStorage.h"
#include "OxelLib/Strings.h"

// Folders made along a path, and deletion by identifier.

namespace http = OxelLib::http;
namespace json = OxelLib::json;

// Top down: each missing folder is made in the one above it. Drive would
// make a folder beside a file of the same name; the file could then no
// longer be told from the folder by its path, so that is refused.
int GoogleDriveStorage::AddFolder(const std::string& path) {
    GoogleFolder* folder = &root_;
    std::vector<std::string> done;
    for (const std::string& part : PathParts(path)) {
        done.push_back(part);
        GoogleFolder* found = nullptr;
        const int looked = FindSubfolder(*folder, part, found);
        if (looked != Result::Success) return looked;
        if (found != nullptr) {
            folder = found;
            continue;
        }
        if (folder->files.count(part) != 0) {
            LogMessage(L"creating folder failed: '" + OxelLib::strings::UTF8toWstr(JoinParts(done)) +
                           L"' is a file",
                       true);
            return Result::Failure;
        }
        const int made = CreateSubfolder(*folder, part, found);
        if (made != Result::Success) return made;
        folder = found;
    }
    return Result::Success;
}

// A folder just made is empty: it counts as listed, so that the files
// written into it next cost no listing.
int GoogleDriveStorage::CreateSubfolder(GoogleFolder& parent, const std::string& name, GoogleFolder*& created) {
    http::address target(GoogleApi::kFiles);
    target.AppendEncodedQuery("fields", GoogleApi::kItemFields);
    json::value body = json::value::Object();
    body["mimeType"] = json::value::String(GoogleApi::kFolderType);
    body["name"] = json::value::String(name);
    body["parents"] = json::value::Array({json::value::String(parent.id)});
    const auto outcome = SendToApi(http::methods::POST, target, body);
    if (outcome.StatusCode() != http::status_codes::OK) {
        LogFailure(L"creating folder", outcome, true);
        return Result::Failure;
    }
    GoogleItem item;
    if (!ParseItem(outcome.Json(), item)) {
        LogMessage(L"creating folder failed: the answer does not describe the folder '" +
                       OxelLib::strings::UTF8toWstr(name) + L"'",
                   true);
        return Result::Failure;
    }
    GoogleFolder folder(item.id, item.attributes);
    folder.attributes.Attributes = FileAttributeBits::Directory;
    folder.listed = true;
    // Under the name the host uses: that is what it will look up.
    created = &parent.subfolders.insert_or_assign(name, std::move(folder)).first->second;
    return Result::Success;
}

int GoogleDriveStorage::RemoveFolder(const std::string& path) {
    const std::vector<std::string> parts = PathParts(path);
    if (parts.empty()) {
        // The alias "root" names the whole drive.
        LogMessage(L"deleting folder failed: the root folder is not deleted", true);
        return Result::Failure;
    }
    GoogleFolder* parent = nullptr;
    const int resolved = ResolveParent(parts, parent);
    if (resolved != Result::Success) return resolved;
    const auto found = parent->subfolders.find(parts.back());
    if (found == parent->subfolders.end()) return Result::NotFound;
    const auto outcome = SendToApi(http::methods::DEL, ItemPath(GoogleApi::kFiles, found->second.id));
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::NoContent:
        case http::status_codes::NotFound:  // gone already
            parent->subfolders.erase(found);
            return Result::Success;
        default:
            LogFailure(L"deleting folder", outcome, true);
            return Result::Failure;
    }
}

int GoogleDriveStorage::RemoveFile(const std::string& path) {
    const std::vector<std::string> parts = PathParts(path);
    if (parts.empty()) return Result::NotFound;
    GoogleFolder* parent = nullptr;
    const int resolved = ResolveParent(parts, parent);
    if (resolved != Result::Success) return resolved;
    const auto found = parent->files.find(parts.back());
    if (found == parent->files.end()) return Result::NotFound;
    return DeleteFileByID(found->second.id, *parent);
}

int GoogleDriveStorage::DeleteFileByID(const std::string& id, GoogleFolder& folder) {
    const auto outcome = SendToApi(http::methods::DEL, ItemPath(GoogleApi::kFiles, id));
    switch (outcome.StatusCode()) {
        case http::status_codes::OK:
        case http::status_codes::NoContent:
        case http::status_codes::NotFound:  // gone already
            for (auto it = folder.files.begin(); it != folder.files.end(); ++it) {
                if (it->second.id == id) {
                    folder.files.erase(it);
                    break;
                }
            }
            return Result::Success;
        default:
            LogFailure(L"deleting file", outcome, true);
            return Result::Failure;
    }
}
