#pragma once
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "DropboxStorage.h"
#include "TeamPath.h"
#include "rest/CloudService.h"
#include "rest/Json.h"

// The Dropbox Business deliverable: the whole team as one tree. Files
// calls are Dropbox's; what this layer adds is where a plug-in path goes
// (Resolve): a team folder's namespace on behalf of the team's
// administrator ("Dropbox-API-Select-Admin"), or a member's own space on
// that member's behalf ("Dropbox-API-Select-User"), both looked up in
// tables of the team that the team calls fill.

namespace DropboxBusinessUrls {
// Team calls: "team/..." below it.
inline constexpr const char* kTeamBase = "https://api.dropboxapi.com/2/";
inline constexpr const wchar_t* kScope =
    L"files.content.read files.content.write files.metadata.read members.read team_data.content.read "
    L"team_data.content.write team_data.governance.read team_data.governance.write team_data.member "
    L"team_data.team_space team_info.read";
}  // namespace DropboxBusinessUrls


// Names compared as the service compares them: without case (ASCII).
struct CaselessLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
// Name (team folder name, member e-mail) -> id (namespace, team member).
using TeamTable = std::map<std::string, std::string, CaselessLess>;

class DropboxTeamStorage final : public DropboxStorage {
public:
    DropboxTeamStorage(ILog* log, ILink* link);

    int ReadAttributes(const std::string& path, CFileAttributes& attributes) override;
    int ListChildren(const std::string& path, std::list<CFileInfo>& entries) override;
    int AddFolder(const std::string& path) override;
    // Below a team folder or in a member's space; the tree's own folders (a
    // team folder, a member's whole space) are not deleted this way.
    int RemoveFile(const std::string& path) override;

protected:
    // Paths stay as the host gave them: Resolve reads the tree from them.
    std::string FixPath(const std::string& path) const override;
    // A team folder's path "ns:<id>/..." as the admin, a member's "/..." as
    // the member. A path that names no such place (a virtual folder, a
    // top-level name of neither kind, a team folder or member the service
    // does not know even after the tables were loaded again) is refused
    // with a line: no request goes out addressed to nobody, or to the
    // administrator's own space.
    bool Resolve(const std::string& path, DropboxTarget& target) override;

private:
    using EntryVisitor = std::function<void(const OxelLib::json::value& entry)>;

    // Team calls (TeamTables.cpp). A load replaces its table only when
    // every page came; `entries` (may be null) gets one folder per new name.
    int LoadTeamFolders(std::list<CFileInfo>* entries);
    int LoadMembers(std::list<CFileInfo>* entries);
    int LoadAdminId();
    // 0 also when the service has a team folder of that name already.
    int CreateTeamFolder(const std::string& name);
    int WalkTeamList(const std::string& first, const std::string& next, const OxelLib::json::value& arguments,
                     const char* arrayName, const std::wstring& operation, const EntryVisitor& visit);
    OxelLib::http::result CallTeam(const std::string& endpoint, const OxelLib::json::value& arguments);

    // The id of a name, the table loaded again when it is missing: 0, 3
    // when the service does not know the name either, 1 when the table
    // could not be loaded (logged).
    int FindTeamFolder(const std::string& name, std::string& id);
    int FindMember(const std::string& email, std::string& id);
    // The admin's id, learned when still unknown; "" when it cannot be.
    std::string AdminId();
    // The namespace id of a team folder the table holds; "" otherwise.
    std::string KnownTeamFolder(const std::string& name) const;

    std::string teamBase_;
    // Loads run unlocked (they wait for the service); what they found is
    // put in place, and read, under the lock.
    mutable std::mutex tablesLock_;
    std::string adminId_;
    TeamTable members_;
    TeamTable teamFolders_;
};
