/*
 * Converts between indexes and paths of a computed tree, both ways, and fills in file contents by
 * arithmetic. ShapeFromSettings builds the shape that the other calls take; FolderName and
 * FileName turn an index into a name, and Locate turns a path back into indexes. Both directions
 * take the name length from Width, so a change there alters what is listed and what is found
 * alike. Nothing is kept between calls.
 */
#include "TreeShape.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "OxelLib/Strings.h"

namespace {

// Digits of the largest index, so that every name of a level is as long.
std::size_t Width(std::uint64_t count) {
    // A count of 1000 has the largest index 999, so the width is 3. A count of 0 is treated like
    // 1, because 0 - 1 would wrap round to a huge number.
    std::size_t width = 1;
    for (std::uint64_t rest = count > 0 ? count - 1 : 0; rest >= 10; rest /= 10) ++width;
    return width;
}

std::string Name(char letter, std::uint64_t index, std::uint64_t count) {
    std::string digits = std::to_string(index);
    // The min keeps the subtraction from wrapping when an index has more digits than the width;
    // such a name simply comes out longer. Index 42 of 1000 files gives "f042".
    return letter + std::string(Width(count) - std::min(Width(count), digits.size()), '0') + digits;
}

// The index that `name` stands for; false for a name the level does not give.
bool IndexOf(const std::string& name, char letter, std::uint64_t count, std::uint64_t& index) {
    // The exact length leaves each index a single spelling: with 1000 files both "f42" and "f0042"
    // are refused.
    if (name.size() != 1 + Width(count) || name[0] != letter) return false;
    const auto value = OxelLib::strings::ParseDecimal(name.substr(1));
    // The length alone is not enough: with 5 folders "d7" is as long as a real name but lies past
    // the end.
    if (!value || *value >= count) return false;
    index = *value;
    return true;
}

std::uint64_t Setting(const std::function<std::string(const char*)>& setting, const char* key,
                      std::uint64_t fallback) {
    const std::string text = setting(key);
    if (text.empty()) return fallback;
    const auto value = OxelLib::strings::ParseDecimal(text);
    if (!value) throw std::invalid_argument(std::string(key) + " must be a decimal number, not '" + text + "'");
    return *value;
}

}  // namespace

std::string TreeShape::FolderName(std::uint64_t index) const { return Name('d', index, folders); }
std::string TreeShape::FileName(std::uint64_t index) const { return Name('f', index, files); }

TreeShape ShapeFromSettings(const std::function<std::string(const char* key)>& setting) {
    TreeShape shape;
    shape.folders = Setting(setting, "TreeFolders", shape.folders);
    shape.files = Setting(setting, "TreeFiles", shape.files);
    shape.fileSize = Setting(setting, "TreeFileSize", shape.fileSize);
    const std::uint64_t time = Setting(setting, "TreeTime", static_cast<std::uint64_t>(shape.time));
    // Checked while still unsigned, since a larger value would not fit the signed field.
    if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::invalid_argument("TreeTime is out of range: " + std::to_string(time));
    shape.time = static_cast<std::int64_t>(time);
    return shape;
}

TreePlace Locate(const TreeShape& shape, const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& part : OxelLib::strings::Split(path, "/\\"))
        if (!part.empty()) parts.push_back(part);
    TreePlace place;
    if (parts.empty()) {
        place.kind = TreePlace::Kind::Root;
        return place;
    }
    // From here on every early return leaves the kind at None, which callers read as "not found".
    if (parts[0] != kTreeTop || parts.size() > 3) return place;
    if (parts.size() == 1) {
        place.kind = TreePlace::Kind::Top;
    } else if (!IndexOf(parts[1], 'd', shape.folders, place.folder)) {
        return place;
    } else if (parts.size() == 2) {
        place.kind = TreePlace::Kind::Folder;
    } else if (IndexOf(parts[2], 'f', shape.files, place.file)) {
        place.kind = TreePlace::Kind::File;
    }
    return place;
}

void FileBytes(std::uint64_t offset, unsigned char* out, std::size_t count) {
    // The first value depends on the offset alone, so pieces of any size join up without a seam:
    // offset 500 starts at 249.
    unsigned value = static_cast<unsigned>(offset % 251);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned char>(value);
        if (++value == 251) value = 0;
    }
}
