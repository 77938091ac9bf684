#include "GoogleStorage.h"

#include <set>

#include "OxelLib/Strings.h"

// Listings fill the folder cache; paths are resolved through it.

namespace http = OxelLib::http;

namespace {

const std::string kListingFields = std::string("nextPageToken,files(") + GoogleApi::kItemFields + ")";

// A text in single quotes of the search language.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The folder's children that are not in the trash and are folders or files
// with bytes (the service's own documents have none to back up).
std::string ChildrenQuery(const std::string& folderId) {
    const std::string folders = Quoted(GoogleApi::kFolderType);
    const std::string serviceTypes = Quoted(GoogleApi::kServiceTypes);
    return Quoted(folderId) + " in parents and (trashed=false) and (mimeType contains " + folders +
           " or not mimeType contains " + serviceTypes + ")";
}

}  // namespace

int GoogleDriveStorage::ListFolder(GoogleFolder& folder) {
    http::address base(GoogleApi::kFiles);
    base.AppendEncodedQuery("q", http::EncodeDataString(ChildrenQuery(folder.id)));
    base.AppendEncodedQuery("fields", kListingFields);
    base.AppendQuery("corpora", "user");
    base.AppendQuery("orderBy", "folder,name");
    base.AppendQuery("pageSize", "1000");
    int result = Result::Success;
    folder.shadowed.clear();
    std::set<std::pair<std::string, bool>> seen;
    const auto walk = OxelLib::http::WalkPages(
        [&](const std::string& token) { return ListingPage(folder, base, token, seen); }, result);
    if (walk == OxelLib::http::page_walk::repeated) {
        LogMessage(L"getting listing failed: the service named the same page twice", true);
        return Result::Failure;
    }
    if (result == Result::Success) folder.listed = true;
    return result;
}

// One page; its entries join the cache, where a name already cached keeps
// its entry (folders come before files, each group by name).
OxelLib::http::page_outcome GoogleDriveStorage::ListingPage(GoogleFolder& folder, const http::address& base,
                                                              const std::string& pageToken,
                                                              std::set<std::pair<std::string, bool>>& seen) {
    http::address page = base;
    page.AppendQuery("pageToken", pageToken);
    const auto outcome = SendToApi(http::methods::GET, page);
    if (outcome.StatusCode() == http::status_codes::NotFound) return {Result::NotFound, {}};
    if (outcome.StatusCode() != http::status_codes::OK) {
        LogFailure(L"getting listing", outcome, true);
        return {Result::Failure, {}};
    }
    const OxelLib::json::value body = outcome.Json();
    if (!body.IsObject()) {
        LogMessage(L"getting listing failed: the answer is not a JSON object", true);
        return {Result::Failure, {}};
    }
    if (body.HasArray("files")) {
        for (const auto& element : body.At("files").AsArray()) {
            GoogleItem item;
            // An element the listing cannot use is left out, not fatal.
            if (!ParseItem(element, item)) continue;
            if (!seen.insert({item.name, item.folder}).second) {
                CFileAttributes attributes = item.attributes;
                attributes.Attributes = item.folder ? FileAttributeBits::Directory : FileAttributeBits::Normal;
                folder.shadowed.emplace_back(item.name, attributes);
                continue;
            }
            if (item.folder) {
                folder.subfolders.emplace(item.name, GoogleFolder(item.id, item.attributes));
            } else {
                folder.files.emplace(item.name, GoogleFile(item.id, item.attributes));
            }
        }
    }
    if (body.HasString("nextPageToken") && !body.At("nextPageToken").AsString().empty()) {
        return {Result::Success, body.At("nextPageToken").AsString()};
    }
    return {Result::Success, {}};
}

// A folder listed earlier may have gained the subfolder since (made by
// another client, or by the host through another storage object): a name
// it lacks costs one listing more before it counts as absent.
int GoogleDriveStorage::FindSubfolder(GoogleFolder& folder, const std::string& name, GoogleFolder*& found) {
    found = nullptr;
    for (bool fresh = !folder.listed;;) {
        if (!folder.listed || fresh) {
            const int listed = ListFolder(folder);
            if (listed != Result::Success) return listed;
        }
        const auto it = folder.subfolders.find(name);
        if (it != folder.subfolders.end()) {
            found = &it->second;
            return Result::Success;
        }
        if (fresh) return Result::Success;
        fresh = true;
    }
}

// A folder may have several parents, and so be its own descendant: a path
// that comes back to a folder it went through already is not followed.
int GoogleDriveStorage::ResolveFolder(const std::vector<std::string>& parts, GoogleFolder*& folder) {
    folder = &root_;
    std::set<std::string> passed = {root_.id};
    std::vector<std::string> done;
    for (const std::string& part : parts) {
        const int looked = FindSubfolder(*folder, part, folder);
        if (looked != Result::Success) return looked;
        if (folder == nullptr) return Result::NotFound;
        done.push_back(part);
        if (!passed.insert(folder->id).second) {
            LogMessage(L"the folder '" + OxelLib::strings::UTF8toWstr(JoinParts(done)) +
                           L"' is a folder above it again (Drive lets a folder have several parents): it is not "
                           L"walked into",
                       true);
            return Result::Failure;
        }
    }
    return Result::Success;
}

int GoogleDriveStorage::ResolveParent(const std::vector<std::string>& parts, GoogleFolder*& parent) {
    const std::vector<std::string> above(parts.begin(), parts.end() - 1);
    const int resolved = ResolveFolder(above, parent);
    if (resolved != Result::Success || parent->listed) return resolved;
    return ListFolder(*parent);
}

// Each call asks the service: the folder's own children as they are now,
// folders first, then files, each group in byte order of the names.
int GoogleDriveStorage::ListChildren(const std::string& path, std::list<CFileInfo>& entries) {
    GoogleFolder* folder = nullptr;
    int result = ResolveFolder(PathParts(path), folder);
    if (result == Result::Success) result = ListFolder(*folder);
    if (result != Result::Success) return result;
    for (const auto& [name, subfolder] : folder->subfolders) {
        entries.emplace_back(OxelLib::strings::UTF8toWstr(name), subfolder.attributes);
    }
    for (const auto& [name, file] : folder->files) {
        entries.emplace_back(OxelLib::strings::UTF8toWstr(name), static_cast<const CFileAttributes&>(file));
    }
    for (const auto& [name, attributes] : folder->shadowed) {
        entries.emplace_back(OxelLib::strings::UTF8toWstr(name), attributes);
    }
    return Result::Success;
}
