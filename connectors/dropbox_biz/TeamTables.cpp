#include <algorithm>
#include <cctype>

#include "DropboxBusinessPlugin.h"
#include "DropboxErrors.h"
#include "OxelLib/Strings.h"

/*
 * The team's tables. "team/namespaces/list" names every namespace the team
 * can reach (team folders among members' homes, shared and app folders,
 * and, as the service warns, some of them twice); "team/members/list_v2"
 * names the members; both come in pages with a cursor. Each load fills a
 * table of its own and replaces the one in use only when every page came,
 * so a load that breaks off keeps what was known. Where a name comes twice
 * the first id stays and the name is listed once.
 */

using OxelLib::strings::UTF8toWstr;
namespace http = OxelLib::http;
using OxelLib::json::value;

namespace {

const std::string kNamespacesList = "team/namespaces/list";
const std::string kMembersList = "team/members/list_v2";

std::string StringAt(const value& object, const char* name) {
    return object.IsObject() && object.HasString(name) ? object.At(name).AsString() : std::string();
}

value Limit(int limit) {
    value arguments = value::Object();
    arguments["limit"] = value::Number(limit);
    return arguments;
}

}  // namespace

bool CaselessLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

http::result DropboxTeamStorage::CallTeam(const std::string& endpoint, const value& arguments) {
    const http::request request(http::methods::POST, endpoint);
    auto client = MakeClient(teamBase_);
    return client.Send(request, arguments);
}

int DropboxTeamStorage::WalkTeamList(const std::string& first, const std::string& next, const value& arguments,
                                       const char* arrayName, const std::wstring& operation,
                                       const EntryVisitor& visit) {
    int result = Result::Success;
    const auto walk = http::WalkPages(
        [&](const std::string& cursor) -> http::page_outcome {
            value body = arguments;
            if (!cursor.empty()) {
                body = value::Object();
                body["cursor"] = value::String(cursor);
            }
            const auto outcome = CallTeam(cursor.empty() ? first : next, body);
            if (outcome.StatusCode() != http::status_codes::OK) return {JudgeFailure(operation, outcome, {}), {}};
            const value page = outcome.Json();
            if (!page.IsObject() || !page.HasArray(arrayName) || !page.HasBoolean("has_more")) {
                LogMessage(operation + L" failed: the answer is no page of the list", true);
                return {Result::Failure, {}};
            }
            for (const auto& entry : page.At(arrayName).AsArray()) visit(entry);
            if (!page.At("has_more").AsBool()) return {Result::Success, {}};
            const std::string following = StringAt(page, "cursor");
            if (following.empty()) {
                LogMessage(operation + L" failed: the service has more but named no cursor", true);
                return {Result::Failure, {}};
            }
            return {Result::Success, following};
        },
        result);
    if (walk != http::page_walk::repeated) return result;
    LogMessage(operation + L" failed: the service named the same cursor twice", true);
    return Result::Failure;
}

int DropboxTeamStorage::LoadTeamFolders(std::list<CFileInfo>* entries) {
    TeamTable loaded;
    std::list<CFileInfo> listed;
    const int result = WalkTeamList(
        kNamespacesList, kNamespacesList + "/continue", Limit(1000), "namespaces", L"obtaining team folders",
        [&](const value& space) {
            if (!space.IsObject() || !space.HasObject("namespace_type") ||
                StringAt(space.At("namespace_type"), ".tag") != "team_folder") {
                return;
            }
            const std::string name = StringAt(space, "name");
            const std::string id = StringAt(space, "namespace_id");
            if (name.empty() || id.empty() || !loaded.emplace(name, id).second) return;
            listed.emplace_back(UTF8toWstr(name), FolderAttributes());
        });
    if (result != Result::Success) return result;
    std::lock_guard<std::mutex> lock(tablesLock_);
    teamFolders_ = std::move(loaded);
    if (entries) entries->splice(entries->end(), listed);
    return Result::Success;
}

int DropboxTeamStorage::LoadMembers(std::list<CFileInfo>* entries) {
    TeamTable loaded;
    std::list<CFileInfo> listed;
    value arguments = Limit(1000);
    arguments["include_removed"] = value::Boolean(false);
    const int result = WalkTeamList(
        kMembersList, "team/members/list/continue_v2", arguments, "members", L"obtaining team members listing",
        [&](const value& member) {
            const value profile = member.IsObject() && member.HasObject("profile") ? member.At("profile") : value();
            const std::string email = StringAt(profile, "email");
            const std::string id = StringAt(profile, "team_member_id");
            if (email.empty() || id.empty() || !loaded.emplace(email, id).second) return;
            listed.emplace_back(UTF8toWstr(email), FolderAttributes());
        });
    if (result != Result::Success) return result;
    std::lock_guard<std::mutex> lock(tablesLock_);
    members_ = std::move(loaded);
    if (entries) entries->splice(entries->end(), listed);
    return Result::Success;
}

int DropboxTeamStorage::LoadAdminId() {
    const std::wstring operation = L"obtaining admin id";
    const auto outcome = CallTeam("team/token/get_authenticated_admin", value());
    if (outcome.StatusCode() != http::status_codes::OK) return JudgeFailure(operation, outcome, {});
    const value answer = outcome.Json();
    const std::string id = answer.IsObject() && answer.HasObject("admin_profile")
                               ? StringAt(answer.At("admin_profile"), "team_member_id")
                               : "";
    if (id.empty()) {
        LogMessage(operation + L" failed: the answer names no team member id", true);
        return Result::Failure;
    }
    std::lock_guard<std::mutex> lock(tablesLock_);
    adminId_ = id;
    return Result::Success;
}

int DropboxTeamStorage::CreateTeamFolder(const std::string& name) {
    const std::wstring operation = L"creating team folder";
    value arguments = value::Object();
    arguments["name"] = value::String(name);
    arguments["sync_setting"] = value::String("not_synced");
    const auto outcome = CallTeam("team/team_folder/create", arguments);
    if (outcome.StatusCode() == http::status_codes::OK) {
        const std::string id = StringAt(outcome.Json(), "team_folder_id");
        if (!id.empty()) {
            std::lock_guard<std::mutex> lock(tablesLock_);
            teamFolders_.emplace(name, id);
            return Result::Success;
        }
        LogMessage(operation + L" failed: the answer names no team folder id", true);
        return Result::Failure;
    }
    // Made meanwhile, or known to the service under another case: the
    // folder is there, which is what was asked.
    const int result = JudgeFailure(operation, outcome, {{"/folder_name_already_used", Result::NotFound}});
    if (result != Result::NotFound) return result;
    std::string id;
    const int found = FindTeamFolder(name, id);
    if (found != Result::NotFound) return found;
    LogMessage(operation + L" failed: the service has a team folder named \"" + UTF8toWstr(name) +
                   L"\" but does not list it",
               true);
    return Result::Failure;
}

namespace {

bool Lookup(std::mutex& lock, const TeamTable& table, const std::string& name, std::string& id) {
    std::lock_guard<std::mutex> held(lock);
    const auto found = table.find(name);
    if (found == table.end()) return false;
    id = found->second;
    return true;
}

int Find(std::mutex& lock, const TeamTable& table, const std::string& name, std::string& id,
         const std::function<int()>& reload) {
    if (Lookup(lock, table, name, id)) return Result::Success;
    const int loaded = reload();
    if (loaded != Result::Success) return loaded;
    return Lookup(lock, table, name, id) ? Result::Success : Result::NotFound;
}

}  // namespace

int DropboxTeamStorage::FindTeamFolder(const std::string& name, std::string& id) {
    return Find(tablesLock_, teamFolders_, name, id, [this] { return LoadTeamFolders(nullptr); });
}

int DropboxTeamStorage::FindMember(const std::string& email, std::string& id) {
    return Find(tablesLock_, members_, email, id, [this] { return LoadMembers(nullptr); });
}

std::string DropboxTeamStorage::KnownTeamFolder(const std::string& name) const {
    std::string id;
    Lookup(tablesLock_, teamFolders_, name, id);
    return id;
}

std::string DropboxTeamStorage::AdminId() {
    {
        std::lock_guard<std::mutex> lock(tablesLock_);
        if (!adminId_.empty()) return adminId_;
    }
    LoadAdminId();
    std::lock_guard<std::mutex> lock(tablesLock_);
    return adminId_;
}
