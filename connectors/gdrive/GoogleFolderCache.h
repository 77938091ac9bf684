#pragma once
#include <map>
#include <string>
#include <vector>

#include "OxelLib/FileAttributes.h"

// Drive names files and folders by identifiers, and one folder may hold
// several entries of one name. The storage object keeps the folder tree it
// has seen, filled folder by folder from listings, to map the host's paths
// to identifiers. Names are UTF-8; maps are in byte order of the names, and
// a name already in a map keeps its entry.

// One cached file: the attributes the service reported, and its identifier.
class GoogleFile : public CFileAttributes {
public:
    GoogleFile(std::string id, const CFileAttributes& attributes);

    std::string id;
};

class GoogleFolder {
public:
    // The root folder: the service's alias "root", nothing listed yet.
    GoogleFolder();
    GoogleFolder(std::string id, const CFileAttributes& attributes);

    std::map<std::string, GoogleFolder> subfolders;
    std::map<std::string, GoogleFile> files;
    CFileAttributes attributes;
    std::string id;
    // Its children have been listed: a name it does not hold is not there.
    bool listed = false;
    // Items of the last listing whose name an earlier item of the same
    // kind holds: the path leads to that one, never to these. They are
    // still shown, so that the host can say which ones it cannot read.
    std::vector<std::pair<std::string, CFileAttributes>> shadowed;
};

// The names of a path as the host gives it: separated by "\" or "/", with
// empty names (a leading, doubled or trailing separator) left out. No
// names: the root.
std::vector<std::string> PathParts(const std::string& path);
// The names joined with "/", as the log lines show a path.
std::string JoinParts(const std::vector<std::string>& parts);

// The folder `parts` lead to from `root` through cached folders alone;
// null when a folder on the way is not cached. Nothing is listed.
GoogleFolder* FindCachedFolder(GoogleFolder& root, const std::vector<std::string>& parts);
