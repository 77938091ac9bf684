#include "host/TreeWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/TreeTransfer.h"

namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

// What a symbolic link that stat cannot follow is.
std::string BrokenLink(int error) {
    if (error == ENOENT) return "a symbolic link to nothing";
    if (error == ELOOP) return "a loop of symbolic links";
    return std::string("a symbolic link that cannot be followed (") + std::strerror(error) + ")";
}

std::string SpecialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

std::string Below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

struct LocalWalk {
    const Filters& filters;
    TreeListing& listing;
    std::set<std::pair<dev_t, ino_t>> visited;  // a link cycle must not recurse forever

    bool Folder(const std::string& path, const std::string& relative) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) visited.insert({info.st_dev, info.st_ino});
        std::vector<LocalEntry> entries;
        if (!ListLocal(path, entries)) {
            Console::Error(L"[host] cannot read the folder '" + Names::Display(path) + L"': " +
                           UTF8toWstr(std::strerror(errno)));
            listing.complete = false;
            ++listing.unreadable;
            return false;
        }
        for (const LocalEntry& entry : entries) {
            const std::string child = Below(relative, entry.name);
            if (!filters.Takes(child)) continue;
            const std::string childPath = path + "/" + entry.name;
            TreeEntry& found = listing.entries[child];
            found.folder = entry.folder;
            if (!entry.skipped.empty()) {
                found.unusable = TreeEntry::Unusable::Kind;
                found.why = UTF8toWstr(entry.skipped);
                continue;
            }
            const std::wstring unfit = Names::WhyNotUploadable(entry.name);
            if (!unfit.empty()) {
                found.unusable = TreeEntry::Unusable::Name;
                found.why = unfit;
                continue;
            }
            if (!LocalFiles::ReadAttributes(childPath, found.attributes)) {
                found.unusable = TreeEntry::Unusable::Kind;
                found.why = L"cannot be looked at: " + UTF8toWstr(std::strerror(errno));
                listing.complete = false;
                continue;
            }
            if (!entry.folder) continue;
            struct stat info {};
            if (::stat(childPath.c_str(), &info) == 0 && visited.count({info.st_dev, info.st_ino}) != 0) {
                found.unusable = TreeEntry::Unusable::Kind;
                found.why = L"a symbolic link to a folder that is being sent already (a loop)";
                continue;
            }
            Folder(childPath, child);
        }
        return true;
    }
};

struct RemoteWalk {
    IBackupDataWrite& storage;
    const Filters& filters;
    TreeListing& listing;

    int Folder(const std::wstring& path, const std::string& relative) {
        std::list<CFileInfo> entries;
        const int result = storage.GetListing(path, entries);
        if (result != Result::Success) {
            if (!relative.empty()) {
                Console::Error(L"[host] listing '" + path + L"' failed (result " + std::to_wstring(result) + L")");
                listing.complete = false;
                ++listing.unreadable;
            }
            return result;
        }
        std::set<std::wstring> seen;
        for (const CFileInfo& entry : entries) {
            const std::string child = Below(relative, WstrToUTF8(entry.Name));
            if (!filters.Takes(child)) continue;
            TreeEntry found;
            found.folder = entry.Attributes.IsDirectory();
            found.attributes = entry.Attributes;
            // Such a name leads to another item than this one.
            if (entry.Name.find_first_of(L"/\\") != std::wstring::npos) {
                found.unusable = TreeEntry::Unusable::Name;
                found.why = L"its name holds a path separator, so it cannot be read by its name";
            } else if (!seen.insert(entry.Name).second) {
                found.unusable = TreeEntry::Unusable::Name;
                found.why = L"an entry of the same name came before it, and its name leads to that one";
            } else if (!IsSafeLocalName(WstrToUTF8(entry.Name))) {
                found.unusable = TreeEntry::Unusable::Name;
                found.why = L"not a usable file name";
            }
            const bool walk = found.folder && found.unusable == TreeEntry::Unusable::No;
            // A repeated name keeps the first entry's place.
            if (!listing.entries.emplace(child, found).second) {
                listing.repeated.emplace_back(child, found);
                continue;
            }
            if (walk) Folder(JoinRemote(path, entry.Name), child);
        }
        return Result::Success;
    }
};

}  // namespace

bool ListLocal(const std::string& folder, std::vector<LocalEntry>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        LocalEntry listed;
        listed.name = name;
        if (::stat(path.c_str(), &info) != 0) {
            const int error = errno;
            struct stat link {};
            listed.skipped = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                                 ? BrokenLink(error)
                                 : std::string("unreadable (") + std::strerror(error) + ")";
        } else if (S_ISDIR(info.st_mode)) {
            listed.folder = true;
        } else if (!S_ISREG(info.st_mode)) {
            listed.skipped = SpecialKind(info.st_mode);
        }
        entries.push_back(listed);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
}

bool WalkLocal(const std::string& top, const Filters& filters, TreeListing& listing) {
    LocalWalk walk{filters, listing, {}};
    return walk.Folder(top, "");
}

int WalkRemote(IBackupDataWrite& storage, const std::wstring& top, const Filters& filters, TreeListing& listing) {
    RemoteWalk walk{storage, filters, listing};
    return walk.Folder(top, "");
}
