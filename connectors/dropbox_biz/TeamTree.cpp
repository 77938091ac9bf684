#include "DropboxBusinessPlugin.h"
#include "OxelLib/Strings.h"

// The team's tree: the virtual folders, and where every other path goes.

using OxelLib::strings::UTF8toWstr;

namespace {

const char* const kSelectAdmin = "Dropbox-API-Select-Admin";
const char* const kSelectUser = "Dropbox-API-Select-User";

std::wstring Quoted(const std::string& text) { return L"\"" + UTF8toWstr(text) + L"\""; }

}  // namespace

std::string DropboxTeamStorage::FixPath(const std::string& path) const { return path; }

bool DropboxTeamStorage::Resolve(const std::string& path, DropboxTarget& target) {
    const TeamPath place = ParseTeamPath(path);
    if (place.top == TeamPath::Top::TeamFolders && !place.name.empty()) {
        std::string id;
        const int found = FindTeamFolder(place.name, id);
        if (found == Result::NotFound) {
            LogMessage(Quoted(path) + L": the team has no team folder " + Quoted(place.name), true);
        }
        if (found != Result::Success) return false;
        const std::string admin = AdminId();
        if (admin.empty()) {
            LogMessage(Quoted(path) + L": the team's administrator is not known, so a team folder cannot be reached",
                       true);
            return false;
        }
        target = DropboxTarget{"ns:" + id + (place.rest.empty() ? "" : "/" + place.rest), {{kSelectAdmin, admin}}};
        return true;
    }
    if (place.top == TeamPath::Top::MembersFolders && !place.name.empty()) {
        std::string id;
        const int found = FindMember(place.name, id);
        if (found == Result::NotFound) {
            LogMessage(Quoted(path) + L": the team has no member " + Quoted(place.name), true);
        }
        if (found != Result::Success) return false;
        target = DropboxTarget{place.rest.empty() ? "" : "/" + place.rest, {{kSelectUser, id}}};
        return true;
    }
    LogMessage(Quoted(path) + L": files and folders lie below \"" + UTF8toWstr(kTeamFolders) +
                   L"\\<team folder>\" or \"" + UTF8toWstr(kMembersFolders) + L"\\<member>\"",
               true);
    return false;
}

int DropboxTeamStorage::ReadAttributes(const std::string& path, CFileAttributes& attributes) {
    const TeamPath place = ParseTeamPath(path);
    const bool virtualFolder = place.top == TeamPath::Top::Root ||
                               (place.top != TeamPath::Top::Unknown && place.name.empty());
    if (virtualFolder) {
        attributes = FolderAttributes();
        return Result::Success;
    }
    // Nothing else lies in the root; a team folder may be made.
    if (place.top == TeamPath::Top::Unknown) return Result::NotFound;
    if (place.top == TeamPath::Top::TeamFolders) {
        std::string id;
        const int found = FindTeamFolder(place.name, id);
        if (found != Result::Success) return found;
        if (place.rest.empty()) {
            attributes = FolderAttributes();
            return Result::Success;
        }
    }
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return Metadata(target, attributes);
}

int DropboxTeamStorage::ListChildren(const std::string& path, std::list<CFileInfo>& entries) {
    const TeamPath place = ParseTeamPath(path);
    if (place.top == TeamPath::Top::Root) {
        entries.emplace_back(UTF8toWstr(kTeamFolders), FolderAttributes());
        entries.emplace_back(UTF8toWstr(kMembersFolders), FolderAttributes());
        return Result::Success;
    }
    if (place.top == TeamPath::Top::TeamFolders && place.name.empty()) return LoadTeamFolders(&entries);
    if (place.top == TeamPath::Top::MembersFolders && place.name.empty()) return LoadMembers(&entries);
    if (place.top == TeamPath::Top::TeamFolders) {
        std::string id;
        const int found = FindTeamFolder(place.name, id);
        if (found != Result::Success) return found;
    }
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    if (place.top == TeamPath::Top::TeamFolders) return ListEntries(target, entries);
    // A team folder mounted in a member's space is listed under "Team
    // Folders" already.
    return ListEntries(target, entries, [this](const OxelLib::json::value& entry) {
        if (!entry.HasString("shared_folder_id") || !entry.HasString("name")) return true;
        return KnownTeamFolder(entry.At("name").AsString()) != entry.At("shared_folder_id").AsString();
    });
}

int DropboxTeamStorage::RemoveFile(const std::string& path) {
    const TeamPath place = ParseTeamPath(path);
    if (place.top != TeamPath::Top::Unknown && place.rest.empty()) {
        LogMessage(Quoted(path) + L": a folder of the team's tree is not deleted", true);
        return Result::Failure;
    }
    return DropboxStorage::RemoveFile(path);
}

int DropboxTeamStorage::AddFolder(const std::string& path) {
    const TeamPath place = ParseTeamPath(path);
    if (place.top == TeamPath::Top::Root || (place.top != TeamPath::Top::Unknown && place.name.empty())) {
        return Result::Success;  // the virtual folders are always there
    }
    if (place.top == TeamPath::Top::TeamFolders) {
        std::string id;
        int found = FindTeamFolder(place.name, id);
        if (found == Result::NotFound) found = CreateTeamFolder(place.name);
        if (found != Result::Success) return found;
    }
    DropboxTarget target;
    if (!Resolve(path, target)) return Result::Failure;
    return place.rest.empty() ? Result::Success : MakeFolder(target);
}
