#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The tree the benchmark plug-in answers and the generator writes: below
// the top folder "tree", `folders` folders of `files` files each, every file
// `fileSize` bytes long and every entry modified at `time`. Names are a
// letter and a zero-padded index ("d007", "f0042"), so that the sorted
// order of a listing is the order of the indexes. Nothing is stored per
// entry: a name, a path and a byte are computed when asked for.
struct TreeShape {
    std::uint64_t folders = 10;
    std::uint64_t files = 1000;
    std::uint64_t fileSize = 0;
    std::int64_t time = 1700000000;  // 2023-11-14T22:13:20Z

    std::string FolderName(std::uint64_t index) const;
    std::string FileName(std::uint64_t index) const;
};

// The settings that give a shape ("TreeFolders", "TreeFiles",
// "TreeFileSize", "TreeTime": decimal; empty or missing keeps the default),
// read through `setting`. Throws std::invalid_argument naming the key of a
// value that is no decimal number.
TreeShape ShapeFromSettings(const std::function<std::string(const char* key)>& setting);

constexpr const char* kTreeTop = "tree";

// What a remote path names in the tree. Parts are separated by '/' or '\'
// (runs of them count as one); a name must be exactly one the tree gives.
struct TreePlace {
    enum class Kind { None, Root, Top, Folder, File };
    Kind kind = Kind::None;
    std::uint64_t folder = 0;
    std::uint64_t file = 0;
};
TreePlace Locate(const TreeShape& shape, const std::string& path);

// The bytes of every file from `offset` on: byte k is k modulo 251 (a prime,
// so that no power-of-two block repeats the one before it).
void FileBytes(std::uint64_t offset, unsigned char* out, std::size_t count);
