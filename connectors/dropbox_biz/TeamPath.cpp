#include "TeamPath.h"

#include <vector>

TeamPath ParseTeamPath(const std::string& path) {
    std::vector<std::string> elements;
    std::string element;
    for (const char c : path + "/") {
        if (c != '/' && c != '\\') {
            element += c;
        } else if (!element.empty()) {
            elements.push_back(std::move(element));
            element.clear();
        }
    }
    TeamPath parsed;
    if (elements.empty()) return parsed;
    parsed.topName = elements[0];
    parsed.top = parsed.topName == kTeamFolders      ? TeamPath::Top::TeamFolders
                 : parsed.topName == kMembersFolders ? TeamPath::Top::MembersFolders
                                                     : TeamPath::Top::Unknown;
    if (elements.size() > 1) parsed.name = elements[1];
    for (std::size_t i = 2; i < elements.size(); ++i) {
        if (!parsed.rest.empty()) parsed.rest += '/';
        parsed.rest += elements[i];
    }
    return parsed;
}
