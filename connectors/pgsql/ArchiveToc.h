#pragma once
#include <string>
#include <vector>

// The table of contents at the start of a custom archive of pg_dump, read
// as far as a restore needs to know what the archive would create.
struct ArchiveEntry {
    std::string desc;    // "TABLE", "TABLE DATA", "TABLE ATTACH", ...
    std::string schema;  // the entry's namespace
    std::string tag;     // the object's name
};

struct ArchiveToc {
    std::vector<ArchiveEntry> entries;
};

enum class TocRead { Done, NeedMore, Bad };

// Reads the header and the table of contents from the first bytes of an
// archive. `problem` says what is wrong when the result is Bad.
TocRead ReadArchiveToc(const std::string& bytes, ArchiveToc& toc, std::string& problem);
