#pragma once
#include <string>

// A host path "database/schema/table" ('/' or '\' separated; runs of
// separators count as one). Four or more parts name the schema.
struct PathParts {
    std::wstring database;
    std::wstring schema;
    std::wstring table;
    std::size_t count = 0;  // number of parts found
};

PathParts SplitPath(const std::wstring& path);
