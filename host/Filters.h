#pragma once
#include <string>
#include <vector>

// --exclude, --include and --exclude-from: glob patterns (fnmatch, '*' not
// crossing '/') tried in the order given against an entry's path relative
// to the tree's top, and against its name alone for a pattern without '/'.
// The first pattern that matches decides; an entry no pattern matches is
// taken. An excluded folder is not walked into.
class Filters {
public:
    void Exclude(const std::string& pattern) { rules_.push_back({pattern, false}); }
    void Include(const std::string& pattern) { rules_.push_back({pattern, true}); }
    // Every line of the file that is neither blank nor a "#" comment is an
    // exclusion; false when the file cannot be read.
    bool ExcludeFrom(const std::string& path);
    bool Empty() const { return rules_.empty(); }

    bool Takes(const std::string& relativePath) const;

private:
    struct Rule {
        std::string pattern;
        bool include;
    };
    std::vector<Rule> rules_;
};
