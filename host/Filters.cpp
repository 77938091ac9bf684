#include "host/Filters.h"

#include <fnmatch.h>

#include <fstream>

bool Filters::ExcludeFrom(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        Exclude(line);
    }
    return true;
}

bool Filters::Takes(const std::string& relativePath) const {
    const auto slash = relativePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    for (const Rule& rule : rules_) {
        const bool anchored = rule.pattern.find('/') != std::string::npos;
        const std::string& subject = anchored ? relativePath : name;
        if (::fnmatch(rule.pattern.c_str(), subject.c_str(), anchored ? FNM_PATHNAME : 0) == 0) return rule.include;
    }
    return true;
}
