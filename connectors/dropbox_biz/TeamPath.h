#pragma once
#include <string>

// A plug-in path in the team's tree: the root holds the two folders
// "Team Folders" (a folder per team folder, by name) and "Members Folders"
// (a folder per member, by e-mail address, holding that member's space).
struct TeamPath {
    enum class Top { Root, TeamFolders, MembersFolders, Unknown };

    Top top = Top::Root;
    std::string topName;  // the first element as given
    std::string name;     // team folder or member; "" for the folders above
    std::string rest;     // below it, "a/b"; "" for the folder itself
};

inline constexpr const char* kTeamFolders = "Team Folders";
inline constexpr const char* kMembersFolders = "Members Folders";

// Either separator; runs of them and separators at either end count as
// none ("\Team Folders\x\" is "Team Folders\x"). The top-level names are
// compared exactly.
TeamPath ParseTeamPath(const std::string& path);
