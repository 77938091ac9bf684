// Writes the generated tree of the benchmark plug-in as local files, so that
// the local and the remote side of check, sync, put -r and get -r are equal:
//   generate_tree FOLDER [KEY=VALUE...]
// FOLDER must not exist; it becomes the plug-in's top folder "tree". KEYs
// are the plug-in's link settings (TreeFolders, TreeFiles, TreeFileSize,
// TreeTime). Folder times are set after their files, which change them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TreeShape.h"

namespace {

std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void SetTime(int fd, const std::string& path, std::int64_t time) {
    // Access and modification time get the same whole second.
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    if (::futimens(fd, times) != 0) throw SystemError("cannot set the time of", path);
}

void WriteFile(const std::string& path, const TreeShape& shape, std::vector<unsigned char>& bytes) {
    // O_EXCL turns a file that already exists into an error instead of writing over it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("cannot create", path);
    std::uint64_t done = 0;
    while (done < shape.fileSize) {
        // The last piece is cut to what remains: with a 65536-byte buffer, a file of 150000 bytes
        // goes as 65536, 65536 and 18928. A size of 0 skips the loop and leaves an empty file.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), shape.fileSize - done));
        FileBytes(done, bytes.data(), piece);
        const ssize_t put = ::write(fd, bytes.data(), piece);
        if (put <= 0) {
            ::close(fd);
            throw SystemError("cannot write", path);
        }
        // The system may take less than the whole piece; the next round then computes the bytes
        // anew from the offset reached.
        done += static_cast<std::uint64_t>(put);
    }
    // Has to follow the last write, because writing moves the modification time.
    SetTime(fd, path, shape.time);
    // Some file systems report a failed write only at close, so this result counts as well.
    if (::close(fd) != 0) throw SystemError("cannot write", path);
}

void MakeFolder(const std::string& path) {
    // mkdir fails on an existing path, and that is what enforces the rule that FOLDER must be new.
    // It makes one level only, so the parent has to exist.
    if (::mkdir(path.c_str(), 0755) != 0) throw SystemError("cannot create the folder", path);
}

void SetFolderTime(const std::string& path, std::int64_t time) {
    // A directory cannot be opened for writing; a read-only descriptor is enough for futimens when
    // the caller owns the folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SystemError("cannot open", path);
    SetTime(fd, path, time);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: generate_tree FOLDER [TreeFolders=N] [TreeFiles=N] [TreeFileSize=N] [TreeTime=N]\n");
        return 2;
    }
    try {
        std::map<std::string, std::string> settings;
        for (int i = 2; i < argc; ++i) {
            const std::string word = argv[i];
            const auto equals = word.find('=');
            if (equals == std::string::npos) throw std::invalid_argument("not KEY=VALUE: " + word);
            // The split is at the first '=', and a key given twice keeps its last value.
            settings[word.substr(0, equals)] = word.substr(equals + 1);
        }
        // A key absent from the command line yields an empty string, which ShapeFromSettings takes
        // as "keep the default".
        const TreeShape shape = ShapeFromSettings([&](const char* key) {
            const auto found = settings.find(key);
            return found == settings.end() ? std::string() : found->second;
        });
        const std::string top = argv[1];
        std::vector<unsigned char> bytes(1 << 16);
        MakeFolder(top);
        for (std::uint64_t folder = 0; folder < shape.folders; ++folder) {
            const std::string path = top + "/" + shape.FolderName(folder);
            MakeFolder(path);
            for (std::uint64_t file = 0; file < shape.files; ++file)
                WriteFile(path + "/" + shape.FileName(file), shape, bytes);
            SetFolderTime(path, shape.time);
        }
        // Comes last because each folder created inside the top folder changes the top's
        // modification time.
        SetFolderTime(top, shape.time);
    } catch (const std::exception& e) {
        // Whatever was written before the error stays on disk, so a second run needs another
        // FOLDER or a removal first.
        std::fprintf(stderr, "generate_tree: %s\n", e.what());
        return 1;
    }
    return 0;
}
