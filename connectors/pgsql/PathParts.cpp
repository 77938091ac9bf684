#include "PathParts.h"

#include <vector>

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::vector<std::wstring> Pieces(const std::wstring& path) {
    std::vector<std::wstring> pieces;
    if (path.empty()) return pieces;
    std::wstring current;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!IsSeparator(path[i])) {
            current += path[i];
            continue;
        }
        pieces.push_back(current);
        current.clear();
        while (i + 1 < path.size() && IsSeparator(path[i + 1])) ++i;
    }
    pieces.push_back(current);
    return pieces;
}

}  // namespace

PathParts SplitPath(const std::wstring& path) {
    const std::vector<std::wstring> pieces = Pieces(path);
    PathParts parts;
    parts.count = pieces.size();
    if (pieces.size() >= 1) parts.database = pieces[0];
    if (pieces.size() >= 2) parts.schema = pieces[1];
    if (pieces.size() == 3) parts.table = pieces[2];
    return parts;
}
