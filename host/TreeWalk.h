#pragma once
#include <map>
#include <string>
#include <vector>

#include "frame/StorageInterface.h"
#include "host/Filters.h"

// The walker of the tree engine: what lies below the top of a local or a
// remote tree, by path relative to the top ('/' between names), with the
// filters applied. A parent comes before its children in the map's order.
struct TreeEntry {
    enum class Unusable { No, Name, Kind };
    bool folder = false;
    CFileAttributes attributes;          // size and times
    Unusable unusable = Unusable::No;    // cannot be carried to the other side ...
    std::wstring why;                    // ... for this reason
};

struct TreeListing {
    std::map<std::string, TreeEntry> entries;
    // False when a folder of the tree could not be read: what is missing
    // from the listing may still exist, so nothing may be deleted for it.
    bool complete = true;
    std::size_t unreadable = 0;  // folders that could not be listed (below the top)
    // Remote entries whose name an entry before them in the same folder
    // has: the path leads to that one, so they have no place in `entries`.
    std::vector<std::pair<std::string, TreeEntry>> repeated;
};

// A local folder's entries, sorted; symbolic links followed as scp does.
// What is no file or folder, or cannot be looked at, carries the reason.
struct LocalEntry {
    std::string name;
    bool folder = false;
    std::string skipped;
};
bool ListLocal(const std::string& folder, std::vector<LocalEntry>& entries);

// Both report what they cannot read on standard error. WalkLocal fails
// (false) only when the top cannot be read; WalkRemote answers the
// listing's result for the top (3: it does not exist).
bool WalkLocal(const std::string& top, const Filters& filters, TreeListing& listing);
int WalkRemote(IBackupDataWrite& storage, const std::wstring& top, const Filters& filters, TreeListing& listing);
