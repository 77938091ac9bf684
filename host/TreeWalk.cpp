/*
 * Reads one folder per call, local through readdir and statx or remote through GetListing, into
 * entries sorted by name as MergeByName needs them. What the filters refuse is dropped, while what
 * cannot be carried stays in the list with its reason, so that the caller can tell of it. The
 * local side keeps the chain of open folders between calls, so its folders must be listed depth
 * first, parents before children.
 */
#include "host/TreeWalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// One per name, the top being 0: "a" gives 1 and "a/b" gives 2, which is also how many folders lie
// above it, counting the top.
std::size_t Depth(const std::string& relative) {
    return relative.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

void SortByName(std::vector<TreeEntry>& entries) {
    // Stable: of entries of one name, the first the service gave stays first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
}

// Major number in the upper 32 bits, minor in the lower: 8:1 becomes 0x800000001. The loop guard
// compares these values, so the top and the entries must both be packed here.
std::uint64_t DeviceOf(const struct statx& info) {
    return (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
}

// Everything about one local entry from a single look at it (links followed).
void LookAt(int folder, const std::string& name, TreeEntry& entry) {
    struct statx info {};
    // Flags of 0 follow links, so a link to a folder comes out as that folder, with its device and
    // inode.
    if (::statx(folder, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        // Kept before fstatat, which may overwrite errno.
        const int error = errno;
        struct stat link {};
        entry.unusable = TreeEntry::Unusable::Kind;
        entry.why = UTF8toWstr(::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)
                                   ? BrokenLink(error)
                                   : std::string("unreadable (") + std::strerror(error) + ")");
        return;
    }
    if (S_ISDIR(info.stx_mode)) {
        entry.folder = true;
    } else if (!S_ISREG(info.stx_mode)) {
        entry.unusable = TreeEntry::Unusable::Kind;
        entry.why = UTF8toWstr(SpecialKind(info.stx_mode));
        return;
    }
    entry.attributes = LocalFiles::AttributesOf(info);
    entry.device = DeviceOf(info);
    entry.inode = info.stx_ino;
}

}  // namespace

std::string Below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

int LocalTree::List(const std::string& relative, const TreeEntry* folder, std::vector<TreeEntry>& entries) {
    entries.clear();
    // Resets what LeftOut() answers, so a caller must ask about a folder before it lists the next
    // one.
    BeginListing();
    const std::string path = relative.empty() ? top_ : top_ + "/" + relative;
    // Depth first: the folders above this one are the first Depth() of the path.
    path_.resize(std::min(path_.size(), Depth(relative)));
    // For "a/b" the resize keeps the top and "a", and the folder itself is added here from what
    // LookAt found. Only the top has no entry and must be looked at.
    if (folder != nullptr) {
        path_.emplace_back(folder->device, folder->inode);
    } else {
        struct statx info {};
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &info) == 0)
            path_.emplace_back(DeviceOf(info), info.stx_ino);
    }
    const auto unreadable = [&](int error) {
        Console::Error(L"[host] cannot read the folder '" + Names::Display(path) + L"': " +
                       UTF8toWstr(std::strerror(error)));
        entries.clear();
        // The top is not counted: its caller learns of it from the result.
        if (!relative.empty()) CountUnreadable();
        return Result::Failure;
    };
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return unreadable(errno);
    // readdir ends a listing with null on an error too: errno tells them apart.
    const auto next = [&] {
        // Cleared before every call, as readdir leaves errno alone at a normal end and LookAt may
        // have set it.
        errno = 0;
        return ::readdir(dir);
    };
    while (const dirent* found = next()) {
        TreeEntry entry;
        entry.name = found->d_name;
        // The dot entries are tested first, so that a filter refusing them cannot set LeftOut().
        if (entry.name == "." || entry.name == ".." || !Taken(filters_, Below(relative, entry.name))) continue;
        LookAt(::dirfd(dir), entry.name, entry);
        // An entry already unusable keeps its first reason.
        const std::wstring unfit = entry.unusable == TreeEntry::Unusable::No ? Names::WhyNotUploadable(entry.name) : L"";
        if (!unfit.empty()) {
            entry.unusable = TreeEntry::Unusable::Name;
            entry.why = unfit;
        } else if (entry.folder && entry.unusable == TreeEntry::Unusable::No &&
                   std::find(path_.begin(), path_.end(), std::make_pair(entry.device, entry.inode)) != path_.end()) {
            // While "a" is listed the path holds the top and "a", so a link in it to either is
            // stopped here. A link to a folder off the path, such as a sibling, is still walked.
            entry.unusable = TreeEntry::Unusable::Kind;
            entry.why = L"a symbolic link to a folder that is being sent already (a loop)";
        }
        entries.push_back(std::move(entry));
    }
    // Read before closedir can change it.
    const int error = errno;
    ::closedir(dir);
    // Part of the folder only: what is missing from it may still exist.
    if (error != 0) return unreadable(error);
    SortByName(entries);
    return Result::Success;
}

int RemoteTree::List(const std::string& relative, const TreeEntry*, std::vector<TreeEntry>& entries) {
    entries.clear();
    BeginListing();
    const std::wstring path = relative.empty() ? top_ : JoinRemote(top_, UTF8toWstr(relative));
    std::list<CFileInfo> listed;
    const int result = storage_.GetListing(path, listed);
    if (result != Result::Success) {
        // A failing top is left to the caller, which may report it or take the side as empty.
        if (!relative.empty()) {
            Console::Error(L"[host] listing '" + path + L"' failed (result " + std::to_wstring(result) + L")");
            CountUnreadable();
        }
        return result;
    }
    // Holds the names as the service gave them; names that become equal only as UTF-8 are caught
    // after the sort.
    std::set<std::wstring> seen;  // of this folder only
    for (const CFileInfo& info : listed) {
        TreeEntry entry;
        entry.name = WstrToUTF8(info.Name);
        if (!Taken(filters_, Below(relative, entry.name))) continue;
        entry.folder = info.Attributes.IsDirectory();
        entry.attributes = info.Attributes;
        // Such a name leads to another item than this one.
        if (info.Name.find_first_of(L"/\\") != std::wstring::npos) {
            entry.unusable = TreeEntry::Unusable::Name;
            entry.why = L"its name holds a path separator, so it cannot be read by its name";
        } else if (!seen.insert(info.Name).second) {
            entry.unusable = TreeEntry::Unusable::Name;
            entry.why = L"an entry of the same name came before it, and its name leads to that one";
        } else if (!IsSafeLocalName(entry.name)) {
            entry.unusable = TreeEntry::Unusable::Name;
            entry.why = L"not a usable file name";
        }
        entries.push_back(std::move(entry));
    }
    SortByName(entries);
    // A repeated name keeps the first entry's place.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Of three entries named "x" the second and third are marked. The flag is set on unusable
        // ones too, since MergeByName visits repeated entries alone and leaves the first to meet
        // its namesake.
        if (entries[i].name != entries[i - 1].name) continue;
        entries[i].repeated = true;
        if (entries[i].unusable != TreeEntry::Unusable::No) continue;
        entries[i].unusable = TreeEntry::Unusable::Name;
        entries[i].why = L"an entry of the same name came before it, and its name leads to that one";
    }
    return Result::Success;
}
