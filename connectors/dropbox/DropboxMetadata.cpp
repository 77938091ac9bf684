#include "DropboxErrors.h"
#include "DropboxStorage.h"
#include "OxelLib/Strings.h"

// Attributes, listings, folders and deletion: RPC calls with JSON bodies.

namespace http = OxelLib::http;
using OxelLib::json::value;

namespace {

value PathArgument(const std::string& path) {
    value arguments = value::Object();
    arguments["path"] = value::String(path);
    return arguments;
}

}  // namespace

CFileAttributes FolderAttributes() {
    CFileAttributes attributes;
    attributes.Attributes = FileAttributeBits::Directory;
    return attributes;
}

int DropboxStorage::ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return Metadata(target, attributes);
}

int DropboxStorage::Metadata(const DropboxTarget& target, CFileAttributes& attributes) {
    // The service keeps no metadata of the root; it is a folder.
    if (target.path.empty()) {
        attributes = FolderAttributes();
        return Result::Success;
    }
    const auto outcome = CallRpc("get_metadata", PathArgument(target.path), target);
    if (outcome.StatusCode() == http::status_codes::OK) {
        attributes = ParseAttributes(outcome.Json());
        return Result::Success;
    }
    return JudgeFailure(L"obtaining file metadata", outcome, {{DropboxErrorPath::kPathNotFound, Result::NotFound}});
}

int DropboxStorage::WriteAttributes(const std::string&, const CFileAttributes&) { return Result::Success; }

int DropboxStorage::ListChildren(const std::string& path, std::list<CFileInfo>& entries) {
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return ListEntries(target, entries);
}

int DropboxStorage::ListEntries(const DropboxTarget& target, std::list<CFileInfo>& entries, const EntryFilter& keep) {
    value arguments = value::Object();
    arguments["recursive"] = value::Boolean(false);
    arguments["include_media_info"] = value::Boolean(false);
    arguments["include_deleted"] = value::Boolean(false);
    // The most the service takes: a round trip per 2000 entries.
    arguments["limit"] = value::Number(2000);
    return ListFolder(target, arguments, entries, keep);
}

// Pages of "list_folder", then "list_folder/continue" with the cursor of
// the page before, while the service says it has more.
int DropboxStorage::ListFolder(const DropboxTarget& target, value arguments, std::list<CFileInfo>& entries,
                               const EntryFilter& keep) {
    arguments["path"] = value::String(target.path);
    int result = Result::Success;
    const auto walk = http::WalkPages(
        [&](const std::string& cursor) { return ListingPage(target, arguments, cursor, entries, keep); }, result);
    if (walk != http::page_walk::repeated) return result;
    // The same cursor again would ask for the same pages for ever.
    LogMessage(L"obtaining directory listing failed: the service named the same cursor twice", true);
    return Result::Failure;
}

// Within a page its folders come first, then its files, each in the
// service's order.
http::page_outcome DropboxStorage::ListingPage(const DropboxTarget& target, const value& arguments,
                                                        const std::string& cursor, std::list<CFileInfo>& entries,
                                                        const EntryFilter& keep) {
    value body = arguments;
    if (!cursor.empty()) {
        body = value::Object();
        body["cursor"] = value::String(cursor);
    }
    const auto outcome = CallRpc(cursor.empty() ? "list_folder" : "list_folder/continue", body, target);
    if (outcome.StatusCode() != http::status_codes::OK) {
        return {JudgeFailure(L"obtaining directory listing", outcome,
                             {{DropboxErrorPath::kPathNotFound, Result::NotFound}}),
                {}};
    }
    const value page = outcome.Json();
    std::list<CFileInfo> files;
    for (const auto& entry : page.At("entries").AsArray()) {
        if (entry.At(".tag").AsString() == "deleted" || (keep && !keep(entry))) continue;
        CFileInfo info(OxelLib::strings::UTF8toWstr(entry.At("name").AsString()), ParseAttributes(entry));
        (info.Attributes.IsDirectory() ? entries : files).push_back(std::move(info));
    }
    entries.splice(entries.end(), files);
    if (!page.At("has_more").AsBool()) return {Result::Success, {}};
    const std::string next = page.At("cursor").AsString();
    if (next.empty()) {
        LogMessage(L"obtaining directory listing failed: the service has more entries but named no cursor", true);
        return {Result::Failure, {}};
    }
    return {Result::Success, next};
}

int DropboxStorage::AddFolder(const std::string& path) {
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return MakeFolder(target);
}

// Missing folders above it are made with it.
int DropboxStorage::MakeFolder(const DropboxTarget& target) {
    if (target.path.empty()) return Result::Success;  // the root is always there
    value arguments = PathArgument(target.path);
    arguments["autorename"] = value::Boolean(false);
    const auto outcome = CallRpc("create_folder_v2", arguments, target);
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    return JudgeFailure(L"directory creating", outcome, {{DropboxErrorPath::kPathConflictFolder, Result::Success}});
}

int DropboxStorage::RemoveFile(const std::string& path) {
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return Remove(target);
}

// A folder goes with everything in it; a path that names nothing is gone
// already.
int DropboxStorage::Remove(const DropboxTarget& target) {
    const auto outcome = CallRpc("delete_v2", PathArgument(target.path), target);
    if (outcome.StatusCode() == http::status_codes::OK) return Result::Success;
    return JudgeFailure(L"deleting", outcome, {{DropboxErrorPath::kPathLookupNotFound, Result::Success}});
}
