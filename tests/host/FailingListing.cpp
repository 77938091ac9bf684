// Preloaded into plugin-host by a test: reading the folder named by
// OXEL_FAILING_FOLDER fails with EIO, as a disk that fails part-way through
// a folder does. opendir succeeds; readdir answers null with errno set.
#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

DIR* failing = nullptr;

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" DIR* opendir(const char* name) {
    static const auto real = Next<DIR* (*)(const char*)>("opendir");
    DIR* dir = real(name);
    const char* marked = std::getenv("OXEL_FAILING_FOLDER");
    if (dir != nullptr && marked != nullptr && std::strcmp(name, marked) == 0) failing = dir;
    return dir;
}

extern "C" int closedir(DIR* dir) {
    static const auto real = Next<int (*)(DIR*)>("closedir");
    if (dir == failing) failing = nullptr;
    return real(dir);
}

extern "C" struct dirent* readdir(DIR* dir) {
    static const auto real = Next<struct dirent* (*)(DIR*)>("readdir");
    if (dir == failing) {
        errno = EIO;
        return nullptr;
    }
    return real(dir);
}

extern "C" struct dirent64* readdir64(DIR* dir) {
    static const auto real = Next<struct dirent64* (*)(DIR*)>("readdir64");
    if (dir == failing) {
        errno = EIO;
        return nullptr;
    }
    return real(dir);
}
