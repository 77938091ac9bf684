#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame/StorageInterface.h"
#include "host/Filters.h"

// The walker of the tree engine: one folder of a local or a remote tree at a
// time, its entries sorted by name, with the filters applied. The walk holds
// only the listings of the folders on its current path, never the tree.
struct TreeEntry {
    enum class Unusable { No, Name, Kind };
    std::string name;                    // UTF-8 as the paths of both sides are
    bool folder = false;
    CFileAttributes attributes;          // size and times
    Unusable unusable = Unusable::No;    // cannot be carried to the other side ...
    std::wstring why;                    // ... for this reason
    // A remote entry whose name an entry before it in the same folder has:
    // the name leads to that one.
    bool repeated = false;
    std::uint64_t device = 0, inode = 0;  // local folders: for the link-loop guard
};

// Whether the walk goes below this entry.
inline bool Walkable(const TreeEntry& entry) {
    return entry.folder && entry.unusable == TreeEntry::Unusable::No && !entry.repeated;
}

// One side of a tree walk.
class TreeSide {
public:
    virtual ~TreeSide() = default;
    // The entries of the folder at `relative` ("" is the top; '/' between
    // names), sorted by name. `folder` is the entry the folder was found as
    // (null for the top). Walked depth first: a folder is listed only while
    // its ancestors are the folders on the walk's path. Success (0), or the
    // listing's result (3: the folder does not exist). A folder below the
    // top that cannot be read is reported on standard error and counted.
    virtual int List(const std::string& relative, const TreeEntry* folder, std::vector<TreeEntry>& entries) = 0;

    // False when a folder below the top could not be read: what is missing
    // from the walk may still exist, so nothing may be deleted for it.
    bool Complete() const { return unreadable_ == 0; }
    std::size_t Unreadable() const { return unreadable_; }
    // Whether the filters left anything of the folder listed last out: such
    // a folder is never deleted, as what is left out is never deleted.
    bool LeftOut() const { return leftOut_; }

protected:
    void CountUnreadable() { ++unreadable_; }
    // Whether the filters take an entry of the folder being listed; one
    // they leave out is remembered for LeftOut().
    bool Taken(const Filters& filters, const std::string& path) {
        const bool taken = filters.Takes(path);
        leftOut_ = leftOut_ || !taken;
        return taken;
    }
    void BeginListing() { leftOut_ = false; }

private:
    std::size_t unreadable_ = 0;
    bool leftOut_ = false;
};

// A local tree; symbolic links followed as scp does. What is no file or
// folder, or cannot be looked at, carries the reason. Each entry is looked
// at once.
class LocalTree : public TreeSide {
public:
    LocalTree(std::string top, const Filters& filters) : top_(std::move(top)), filters_(filters) {}
    int List(const std::string& relative, const TreeEntry* folder, std::vector<TreeEntry>& entries) override;

private:
    std::string top_;
    const Filters& filters_;
    // The folders from the top down to the one listed last: a link back to
    // one of them would recurse forever.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> path_;
};

// A remote tree through the storage interface.
class RemoteTree : public TreeSide {
public:
    RemoteTree(IBackupDataWrite& storage, std::wstring top, const Filters& filters)
        : storage_(storage), top_(std::move(top)), filters_(filters) {}
    int List(const std::string& relative, const TreeEntry* folder, std::vector<TreeEntry>& entries) override;

private:
    IBackupDataWrite& storage_;
    std::wstring top_;
    const Filters& filters_;
};

// A side that is not looked at: it holds nothing.
class UnlistedTree : public TreeSide {
public:
    int List(const std::string&, const TreeEntry*, std::vector<TreeEntry>& entries) override {
        entries.clear();
        return Result::Success;
    }
};

// `relative` joined with a name below it.
std::string Below(const std::string& relative, const std::string& name);

// A merge join of two folders' listings sorted by name: `visit(source,
// target)` once per name in order, null for the side that lacks it. A
// repeated entry is visited alone.
template <typename Visit>
void MergeByName(const std::vector<TreeEntry>& source, const std::vector<TreeEntry>& target, Visit visit) {
    auto s = source.begin();
    auto t = target.begin();
    while (s != source.end() || t != target.end()) {
        if (s != source.end() && s->repeated) {
            visit(&*s++, nullptr);
        } else if (t != target.end() && t->repeated) {
            visit(nullptr, &*t++);
        } else if (t == target.end() || (s != source.end() && s->name < t->name)) {
            visit(&*s++, nullptr);
        } else if (s == source.end() || t->name < s->name) {
            visit(nullptr, &*t++);
        } else {
            visit(&*s++, &*t++);
        }
    }
}
